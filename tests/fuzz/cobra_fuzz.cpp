// Fuzz target for the reader of self-completing programs' replies.
// Input: a reply.  A reply read has a directive of known bits, values
// that are not empty and lines without newlines, and written out again it
// reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "complete/complete.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CobraReply r;
    if (!parsecobra(reinterpret_cast<const char *>(data), size, r)) {
        if (!r.items.empty())
            abort();
        return 0;
    }
    if (r.directive < 0 || r.directive > COBRA_ALL)
        abort();
    std::string out;
    for (const CobraItem &it : r.items) {
        if (it.value.empty() || it.value.find_first_of("\n\t") != std::string::npos ||
            it.desc.find('\n') != std::string::npos)
            abort();
        out += it.value;
        if (!it.desc.empty())
            out += "\t" + it.desc;
        out += "\n";
    }
    out += ":" + std::to_string(r.directive) + "\n";
    CobraReply again;
    if (!parsecobra(out.data(), out.size(), again) || again.directive != r.directive ||
        again.items.size() != r.items.size())
        abort();
    for (size_t i = 0; i < r.items.size(); i++)
        if (again.items[i].value != r.items[i].value || again.items[i].desc != r.items[i].desc)
            abort();
    return 0;
}
