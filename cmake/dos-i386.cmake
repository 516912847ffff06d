# Build for MS-DOS with Debian's own GCC in its 16-bit mode (-m16):
#
#   cmake --preset dos && cmake --build --preset dos
#
# gives build-dos/BRENVOLD.EXE, a real-mode DOS program for DOS 3.3 or
# later on a 386 or later: -m16 code uses 32-bit registers and addresses
# through operand and address prefixes. No C library or DOS extender is
# involved; the program's small runtime is in dos/.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(BRENVOLD_DOS ON)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# -march=i386: GCC's default for 32-bit code uses cmov, which a 386 lacks
# and which hangs DOSBox. -fbuiltin inlines the small fixed-size memcpy
# calls of the scan; -fno-builtin-printf keeps printf from turning into
# puts. The Linux macros are dropped, __MSDOS__ defined, as a DOS compiler
# would.
set(brenvold_dos_flags
    "-m16 -march=i386 -ffreestanding -fbuiltin -fno-builtin-printf -fno-exceptions -fno-rtti"
    "-fno-asynchronous-unwind-tables -fno-pie -fno-stack-protector -fcf-protection=none"
    "-mpreferred-stack-boundary=2 -fno-threadsafe-statics -ffunction-sections -fdata-sections"
    "-nostdinc -nostdinc++ -U__linux__ -U__linux -Ulinux -U__gnu_linux__ -U__unix__ -U__unix -Uunix"
    "-D__MSDOS__")
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${brenvold_dos_flags})
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -no-pie -Wl,--gc-sections -Wl,--orphan-handling=error -Wl,--build-id=none -Wl,--no-warn-rwx-segments")

# Nothing links without the program's runtime, so CMake's checks compile only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
