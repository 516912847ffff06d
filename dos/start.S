// The program's entry, at offset 100h of its one segment: CS, DS, ES and
// SS all hold the segment of the program segment prefix, as in a .COM.
//
// Until the processor and DOS are known to be good enough, only 8086
// instructions run here; GCC's 16-bit code needs a 386 and uses 32-bit
// registers and addresses throughout.
    .code16
    .section .startup, "ax"
    .globl _start
_start:
    cld
    // An 8086 or 80186 sets FLAGS bits 12-15 always, a 286 in real mode
    // clears them always; a 386 lets bits 12-14 be set. The flags as DOS
    // gave them (interrupts enabled) are restored whatever the result.
    pushf
    pushf
    popw %ax
    andw $0x0FFF, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je old_processor
    movw $0x7000, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    testw $0x7000, %ax
    jz old_processor
    popf
    movb $0x30, %ah         // DOS version: AL major, AH minor
    int $0x21
    cmpb $3, %al
    ja good
    jb too_old
    cmpb $30, %ah
    jae good
    jmp too_old
old_processor:
    popf
too_old:
    movw $too_old_message, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4CFF, %ax
    int $0x21

good:
    // A critical error (drive not ready, disk write-protected) fails the
    // DOS call that met it, which the program then reports, rather than
    // asking "Abort, Retry, Fail?". DOS restores the vector at the exit.
    movw $0x2524, %ax
    movw $critical_error, %dx
    int $0x21
    // Ctrl-C and Ctrl-Break: see dos_call.h. DOS's own handler would end
    // the run with ERRORLEVEL 0, as if it had succeeded.
    movw $0x2523, %ax
    movw $break_handler, %dx
    int $0x21
    movl $stack_top, %esp   // GCC addresses the stack through all of ESP
    movw $__bss_start, %di  // DOS does not clear the BSS
    movw $__bss_size, %cx
    xorb %al, %al
    rep stosb
    calll dos_start         // 16-bit mode code returns with a 32-bit ret

critical_error:
    movb $3, %al            // fail the call
    iret

// Entered from within a DOS call, with the program's own registers and
// stack; DOS then carries on with the call. Until the run asks for a
// note only, a break ends it as a failure.
break_handler:
    cmpb $0, %cs:dos_break_noted_only
    je break_ends_run
    movb $1, %cs:dos_break_seen
    iret
break_ends_run:
    movw $0x4CFF, %ax
    int $0x21

    .section .bss
    .globl dos_break_noted_only, dos_break_seen
dos_break_noted_only:
    .byte 0
dos_break_seen:
    .byte 0
    .section .startup, "ax"

too_old_message:
    .ascii "\r\n\tError:BRENVOLD needs a 386 or later and DOS 3.3 or later\r\n$"

    .section .note.GNU-stack, "", @progbits
