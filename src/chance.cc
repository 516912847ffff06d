// The chance of a wrong file's passing, in integers only: the DOS program
// must run without a coprocessor, and every platform prints the same
// figures.
#include "chance.h"

namespace {

// A chance as mantissa * 2^exponent, the mantissa kept in [2^30, 2^31).
struct Chance {
    std::uint64_t mantissa;
    std::int64_t exponent;
};

Chance times(Chance a, Chance b) {
    const std::uint64_t product = a.mantissa * b.mantissa;  // in [2^60, 2^62)
    const int shift = product >= std::uint64_t{1} << 61 ? 31 : 30;
    return Chance{product >> shift, a.exponent + b.exponent + shift};
}

// base^exponent by squaring: exponents reach 2^31.
Chance power(Chance base, std::uint64_t exponent) {
    Chance result{std::uint64_t{1} << 30, -30};
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1)
            result = times(result, base);
        base = times(base, base);
    }
    return result;
}

// Appends `words` at `at`; returns the end.
char* put(char* at, const char* words) {
    while (*words != '\0')
        *at++ = *words++;
    return at;
}

// Appends the decimal digits of `value`; returns the end.
char* put_decimal(char* at, std::uint64_t value) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

// Writes `chance` into `text` as a reader takes it in.
void write_chance(Chance chance, char* text) {
    const std::int64_t k = -chance.exponent;  // chance = mantissa / 2^k, k >= 30
    char* end = text;
    if (k <= 38 && chance.mantissa * 100 >= std::uint64_t{1} << k) {
        const std::uint64_t tenths = (chance.mantissa * 1000 + (std::uint64_t{1} << (k - 1))) >> k;
        end = put_decimal(put(end, "about "), tenths / 10);
        end = put(put_decimal(put(end, "."), tenths % 10), " %");
        *end = '\0';
        return;
    }
    // 1 / chance = 2^k / mantissa, which is at least 2^(k - 31).
    constexpr std::uint64_t limit = 1000000000000000;  // 10^15
    std::uint64_t in = limit;
    if (k - 31 < 50)
        in = k <= 63 ? ((std::uint64_t{1} << k) + chance.mantissa / 2) / chance.mantissa
                     : ((std::uint64_t{1} << 63) / chance.mantissa) << (k - 63);
    if (in >= limit) {
        *put(end, "below 1 in 10^15") = '\0';
        return;
    }
    std::uint64_t scale = 1;
    while (in / scale >= 1000)
        scale *= 10;
    *put_decimal(put(end, "about 1 in "), (in + scale / 2) / scale * scale) = '\0';
}

}  // namespace

void wrong_file_chance(std::uint64_t entries, Fit verdict, char (&text)[chance_text_size]) {
    // Each offset of a random file holds its new byte with a chance of
    // 1/256: the verdict "fits" needs none to, "applied" all.
    const Chance per_offset = verdict == Fit::fits ? Chance{std::uint64_t{255} << 23, -31}  // 255/256
                                                   : Chance{std::uint64_t{1} << 30, -38};   // 1/256
    write_chance(power(per_offset, entries), text);
}
