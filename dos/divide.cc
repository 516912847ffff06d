// The 64-bit division that GCC calls where the sources divide 64-bit
// numbers (a patch file's length into entries), in place of libgcc's,
// which is 32-bit code and cannot run here. Bit by bit: it runs once or
// twice a run.
#include <cstdint>

extern "C" std::uint64_t __udivmoddi4(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder) {
    std::uint64_t quotient = 0, left = 0;
    for (int bit = 63; bit >= 0; --bit) {
        left = left << 1 | (dividend >> bit & 1);
        if (left >= divisor) {
            left -= divisor;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    if (remainder != nullptr)
        *remainder = left;
    return quotient;
}

extern "C" std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor) {
    return __udivmoddi4(dividend, divisor, nullptr);
}

extern "C" std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor) {
    std::uint64_t remainder = 0;
    __udivmoddi4(dividend, divisor, &remainder);
    return remainder;
}
