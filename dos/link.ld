/* The layout of each DOS program (BRENVOLD.EXE, BRAPPLY.EXE and the
   DOSBox tests' builds of both): one 64 KiB segment, as in a .COM, behind
   an MZ header that has DOS load it at offset 100h of the program segment
   prefix's segment and reserve the whole segment for it.

   GCC's 16-bit code uses 32-bit offsets, and a 32-bit relocation links
   silently past 64 KiB: the assertions below keep everything inside. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

header_size = 32;        /* two paragraphs */
load_offset = 0x100;     /* behind the program segment prefix */
stack_top = 0xFFFC;
min_stack = 8192;        /* the deepest call chain uses well under 1 KiB */

dos_command_tail = 0x80;
dos_environment_segment = 0x2C;  /* the test build's seam reads it */

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                        /* "MZ" */
    SHORT((header_size + image_size) % 512)              /* bytes in the last page */
    SHORT((header_size + image_size + 511) / 512)        /* pages in the file */
    SHORT(0)                                             /* no relocations */
    SHORT(header_size / 16)
    SHORT(extra_paragraphs)                              /* the least memory beyond the image */
    SHORT(extra_paragraphs)                              /* and the most: the segment, no more */
    SHORT(0xFFF0)                                        /* SS: the load segment - 10h = the PSP's */
    SHORT(stack_top)                                     /* SP */
    SHORT(0)                                             /* no checksum */
    SHORT(load_offset)                                   /* IP */
    SHORT(0xFFF0)                                        /* CS, as SS */
    SHORT(0x1C)                                          /* the empty relocation table */
    SHORT(0)                                             /* no overlay */
    LONG(0)
  }

  .text load_offset : AT(header_size)
  {
    *(.startup)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  image_end = .;
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }

  /* What only dynamic linking fills; asserted empty below. */
  .dynamic_only : { *(.got) *(.got.plt) *(.igot.plt) *(.iplt) *(.plt) *(.rel.*) *(.init_array) *(.ctors) }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}

image_size = image_end - load_offset;
__bss_size = __bss_end - __bss_start;
/* Paragraphs from the image's end to the segment's: the PSP's 10h and the
   image's own take the rest of its 1000h. */
extra_paragraphs = 0x1000 - 0x10 - (image_size + 15) / 16;

ASSERT(header_size == SIZEOF(.header), "the MZ header must fill its two paragraphs")
ASSERT(__bss_end + min_stack <= stack_top, "code, data and BSS leave too little of the 64 KiB segment for the stack")
ASSERT(SIZEOF(.dynamic_only) == 0, "no GOT, PLT, dynamic relocation or static constructor can work here")
