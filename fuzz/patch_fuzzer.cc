// libFuzzer target: the applier's reading, checks and pass over arbitrary
// patch file bytes and a small original, against a plain reference
// written here from the file layout.
//
// The data is read as: 1 byte of the original's size (0 to 255; its bytes
// are i * 37 + 11 for position i), 1 byte of flags (bit 0: apply with an
// output, not only check), then the patch file's bytes. Most inputs are
// malformed; the reference says which, and the real code must agree,
// never crash, never succeed on one, and never write anything but the
// original's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "patch_apply.h"
#include "patch_reader.h"

namespace {

PatchApply apply;

// The reference: whether the bytes are a patch the maker could have
// written for an original of `size` bytes, and the file patched.
bool reference(const std::uint8_t* patch, std::size_t length, const Bytes& original, Bytes& patched,
               std::size_t& holding) {
    if (length < 15 || (length - 15) % 6 != 0)
        return false;
    const std::size_t entries = (length - 15) / 6;
    if ((patch[13] | patch[14] << 8) != static_cast<int>(entries % 65536))
        return false;
    patched = original;
    holding = 0;
    long long previous = -1;
    for (std::size_t k = 0; k < entries; ++k) {
        const std::uint8_t* e = patch + 15 + 6 * k;
        const long long offset = static_cast<long long>(e[0]) | static_cast<long long>(e[1]) << 8 |
                                 static_cast<long long>(e[2]) << 16 | static_cast<long long>(e[3]) << 24;
        if (e[4] != 1 || offset >= 0x80000000LL || offset <= previous ||
            offset >= static_cast<long long>(original.size()))
            return false;
        previous = offset;
        holding += patched[offset] == e[5];
        patched[offset] = e[5];
    }
    return true;
}

std::FILE* reader(const void* bytes, std::size_t size) {
    // fmemopen wants at least one byte of buffer.
    static const char none[1] = {0};
    return fmemopen(const_cast<void*>(size == 0 ? static_cast<const void*>(none) : bytes), size == 0 ? 1 : size, "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 2)
        return 0;
    Bytes original(data[0]);
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<unsigned char>(i * 37 + 11);
    const bool with_output = (data[1] & 1) != 0;
    const std::uint8_t* patch = data + 2;
    const std::size_t patch_length = length - 2;

    Bytes expected;
    std::size_t expected_holding = 0;
    const bool well_formed = reference(patch, patch_length, original, expected, expected_holding);

    apply.patch = reader(patch, patch_length);
    apply.original = reader(original.data(), original.size());
    std::FILE* out = with_output ? std::tmpfile() : nullptr;
    if (apply.patch == nullptr || apply.original == nullptr || (with_output && out == nullptr))
        std::abort();
    apply.patch_length = patch_length;
    apply.original_size = original.size();

    ApplyError error = check_patch(apply.patch, apply.patch_length, apply.original_size, apply.report);
    if (error == ApplyError::none)
        error = apply_patch(apply, out);
    if ((error == ApplyError::none) != well_formed)
        std::abort();
    if (error == ApplyError::none) {
        if (apply.report.holding != expected_holding)
            std::abort();
        // Written whole, unless a misfit, which is never written whole.
        if (out != nullptr) {
            const Bytes written = contents(out);
            if (fit_of(apply.report) != Fit::misfit && written != expected)
                std::abort();
            if (written.size() > original.size())
                std::abort();
        }
    } else if (error != ApplyError::bad_patch) {
        std::abort();  // nothing here fails to read or write
    }
    if (out != nullptr)
        std::fclose(out);
    std::fclose(apply.patch);
    std::fclose(apply.original);
    return 0;
}
