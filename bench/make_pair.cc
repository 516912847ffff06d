// Writes a pair of inputs for the benchmarks, fast: ORIGINAL of seeded
// noise, NEW the same with COUNT bytes changed at distinct random
// positions (or, with COUNT "all", every byte changed).
//
//   make_pair SIZE COUNT|all SEED ORIGINAL NEW
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One sequence, set from SEED, serves the positions, the noise and the changes in turn, so
// ORIGINAL's bytes depend on COUNT as well as on SEED.
std::uint64_t state;

std::uint64_t next_random() {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_pair SIZE COUNT|all SEED ORIGINAL NEW\n");
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[1], nullptr, 0);
    const bool all = std::strcmp(argv[2], "all") == 0;
    const std::uint64_t count = all ? size : std::strtoull(argv[2], nullptr, 0);
    state = std::strtoull(argv[3], nullptr, 0);
    // This also guards the loop below: COUNT can't exceed the distinct positions there are, so the
    // loop ends, and with SIZE 0 it never reaches the modulo by zero.
    if (count > size) {
        std::fprintf(stderr, "more differences than bytes\n");
        return 2;
    }
    // One bit per position: which ones differ.
    std::vector<std::uint64_t> changed(all ? 0 : size / 64 + 1);
    // Only a newly set bit counts as placed; a position drawn twice is drawn again. Position 70,
    // for example, is bit 6 of word 1.
    for (std::uint64_t placed = 0; !all && placed < count;) {
        const std::uint64_t at = next_random() % size;
        std::uint64_t& word = changed[at / 64];
        if (!(word >> (at % 64) & 1)) {
            word |= std::uint64_t{1} << (at % 64);
            ++placed;
        }
    }
    std::FILE* original = std::fopen(argv[4], "wb");
    std::FILE* modified = std::fopen(argv[5], "wb");
    if (original == nullptr || modified == nullptr) {
        std::perror("open");
        return 1;
    }
    constexpr std::size_t block = 1 << 20;
    std::vector<unsigned char> a(block), b(block);
    for (std::uint64_t position = 0; position < size; position += block) {
        const std::size_t length = size - position < block ? static_cast<std::size_t>(size - position) : block;
        // The block is a multiple of 8, so only the file's last block can end in a partial word,
        // whose copy is cut to the bytes left.
        for (std::size_t i = 0; i < length; i += 8) {
            const std::uint64_t r = next_random();
            std::memcpy(&a[i], &r, length - i < 8 ? length - i : 8);
        }
        std::memcpy(b.data(), a.data(), length);
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint64_t at = position + i;
            // "all" must be tested first, since the bitmap is then empty. The XOR value runs from
            // 1 to 255, never 0, so a chosen byte really differs.
            if (all || (changed[at / 64] >> (at % 64) & 1))
                b[i] = static_cast<unsigned char>(a[i] ^ (1 + next_random() % 255));
        }
        if (std::fwrite(a.data(), 1, length, original) != length ||
            std::fwrite(b.data(), 1, length, modified) != length) {
            std::perror("write");
            return 1;
        }
    }
    // Buffered bytes may reach the disk only here, so a full disk can first show up at the close.
    if (std::fclose(original) != 0 || std::fclose(modified) != 0) {
        std::perror("close");
        return 1;
    }
    return 0;
}
