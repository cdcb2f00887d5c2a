// Fuzz target for the manual-page option parser, the --help reader and
// the cache file reader.  Input: a page's text (or a --help output).  Every name parsed is a dash and
// printable characters, no text holds a control character, and a result
// comes back unchanged through the cache file format; the same bytes read
// as a cache file either are refused or come back unchanged too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "complete/complete.h"

namespace {

void check(const std::vector<ManOpt> &opts)
{
    for (const ManOpt &o : opts) {
        if (o.names.empty())
            abort();
        for (const ManName &n : o.names) {
            if (n.name.size() < 2 || n.name[0] != '-')
                abort();
            for (unsigned char c : n.name)
                if (c <= 0x20 || c >= 0x7f)
                    abort();
            manhint(o, n);
        }
        for (const std::string *s : {&o.desc, &o.argname})
            for (unsigned char c : *s)
                if (c < 0x20 || c == 0x7f)
                    abort();
    }
}

bool same(const std::vector<ManOpt> &a, const std::vector<ManOpt> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].desc != b[i].desc || a[i].argname != b[i].argname || a[i].names.size() != b[i].names.size())
            return false;
        for (size_t j = 0; j < a[i].names.size(); j++)
            if (a[i].names[j].name != b[i].names[j].name || manhint(a[i], a[i].names[j]) != manhint(b[i], b[i].names[j]))
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<ManOpt> opts = manparse(text, size);
    check(opts);
    check(helpparse(text, size));
    std::vector<ManFile> files = {{"/man/man1/page.1.gz", 1, 2, 3}};
    std::string f = mancacheformat(files, opts);
    std::vector<ManFile> f2;
    std::vector<ManOpt> o2;
    if (!mancacheparse(f.data(), f.size(), f2, o2) || !same(opts, o2))
        abort();
    if (mancacheparse(text, size, f2, o2)) {
        std::string again = mancacheformat(f2, o2);
        std::vector<ManFile> f3;
        std::vector<ManOpt> o3;
        if (!mancacheparse(again.data(), again.size(), f3, o3) || !same(o2, o3) || f3.size() != f2.size())
            abort();
    }
    return 0;
}
