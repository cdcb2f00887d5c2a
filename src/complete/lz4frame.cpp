// A reader of LZ4-framed files, the form the package manager keeps its
// package lists in: frames of blocks, each block a sequence of literals
// and back-references.  Checksums are not verified: the text only feeds
// completion, and a damaged file gives damaged names, never a fault.
#include "complete/complete.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t FRAMEMAGIC = 0x184D2204;
constexpr uint32_t SKIPPABLEMASK = 0xFFFFFFF0, SKIPPABLEMAGIC = 0x184D2A50;

uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// One compressed block appended to out; back-references may reach into
// what earlier blocks of the frame made.  False on a malformed block.
bool decodeblock(const unsigned char *in, size_t len, std::string &out, size_t framestart, size_t limit)
{
    size_t i = 0;
    while (i < len) {
        unsigned token = in[i++];
        size_t lit = token >> 4;
        if (lit == 15) {
            unsigned char b;
            do {
                if (i >= len)
                    return false;
                b = in[i++];
                lit += b;
            } while (b == 255);
        }
        if (lit > len - i || out.size() + lit > limit)
            return false;
        out.append(reinterpret_cast<const char *>(in + i), lit);
        i += lit;
        if (i == len)
            return true;  // the last sequence has literals only
        if (len - i < 2)
            return false;
        size_t offset = in[i] | in[i + 1] << 8;
        i += 2;
        size_t mlen = token & 15;
        if (mlen == 15) {
            unsigned char b;
            do {
                if (i >= len)
                    return false;
                b = in[i++];
                mlen += b;
            } while (b == 255);
        }
        mlen += 4;
        if (!offset || offset > out.size() - framestart || out.size() + mlen > limit)
            return false;
        // A match may overlap what it writes: copy it in pieces no longer
        // than the distance, each reading what the last one wrote.
        size_t from = out.size() - offset;
        while (mlen) {
            size_t n = std::min(mlen, out.size() - from);
            out.append(out, from, n);
            from += n;
            mlen -= n;
        }
    }
    return true;
}

}  // namespace

bool lz4decode(const char *data, size_t len, std::string &out, size_t limit)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    size_t i = 0;
    out.clear();
    while (i + 4 <= len) {
        uint32_t magic = le32(p + i);
        i += 4;
        if ((magic & SKIPPABLEMASK) == SKIPPABLEMAGIC) {
            if (i + 4 > len)
                return false;
            size_t skip = le32(p + i);
            i += 4;
            if (skip > len - i)
                return false;
            i += skip;
            continue;
        }
        if (magic != FRAMEMAGIC || i + 3 > len)
            return false;
        unsigned flg = p[i];
        if ((flg >> 6) != 1)
            return false;
        bool blocksums = flg & 0x10, contentsize = flg & 0x08, contentsum = flg & 0x04, dictid = flg & 0x01;
        i += 2 + (contentsize ? 8 : 0) + (dictid ? 4 : 0) + 1;  // FLG, BD, fields, header checksum
        if (i > len)
            return false;
        size_t framestart = out.size();
        for (;;) {
            if (i + 4 > len)
                return false;
            uint32_t bsize = le32(p + i);
            i += 4;
            if (!bsize)
                break;
            bool raw = bsize & 0x80000000u;
            bsize &= 0x7FFFFFFFu;
            if (bsize > len - i)
                return false;
            if (raw) {
                if (out.size() + bsize > limit)
                    return false;
                out.append(reinterpret_cast<const char *>(p + i), bsize);
            } else if (!decodeblock(p + i, bsize, out, framestart, limit)) {
                return false;
            }
            i += bsize + (blocksums ? 4 : 0);
        }
        i += contentsum ? 4 : 0;
        if (i > len)
            return false;
    }
    return i == len;
}

bool lz4readfile(const char *path, std::string &out, size_t limit)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string in;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        in.append(buf, size_t(n));
        if (in.size() > limit)
            break;
    }
    close(fd);
    return n >= 0 && in.size() <= limit && lz4decode(in.data(), in.size(), out, limit);
}
