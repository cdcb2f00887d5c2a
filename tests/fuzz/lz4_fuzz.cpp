// Fuzz target for the reader of LZ4 frames (the package lists).  Input: a
// file.  Decoding never reads outside the input, never writes past the
// limit, and what decodes once decodes the same again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "complete/complete.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t LIMIT = 1 << 20;
    std::string out, again;
    bool ok = lz4decode(reinterpret_cast<const char *>(data), size, out, LIMIT);
    if (out.size() > LIMIT)
        abort();
    if (ok && (!lz4decode(reinterpret_cast<const char *>(data), size, again, LIMIT) || again != out))
        abort();
    return 0;
}
