// Fuzz target for the layout of a listing of strings (list-expand and the
// like).  Input: two bytes of terminal width, one of options (rows first,
// packed), then one byte per entry's width (a byte over 0xF0 takes the
// next byte as well, for entries wider than any screen).  Every entry must
// land in exactly one cell of the grid, no cell may name anything outside
// the list, no row may be empty, the fields must hold their entries, and
// the screen lines counted must be those the rows take.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "complete/complete.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 4096)
        return 0;
    int cols = (data[0] << 8 | data[1]) % 1024;
    bool rowsfirst = data[2] & 1, packed = data[2] & 2;
    std::vector<int> widths;
    for (size_t i = 3; i < size; i++) {
        int w = data[i];
        if (w > 0xF0 && i + 1 < size)
            w = (w - 0xF0) << 8 | data[++i];
        widths.push_back(w);
    }
    int n = int(widths.size());
    StrLayout lay = strlayout(widths, cols, rowsfirst, packed);
    if (!n) {
        if (lay.ncols || lay.nrows || lay.lines)
            abort();
        return 0;
    }
    if (lay.ncols < 1 || lay.nrows < 1 || lay.lines < lay.nrows || int64_t(lay.ncols) * lay.nrows < n)
        abort();
    if (!lay.colwidths.empty() && int(lay.colwidths.size()) != lay.ncols)
        abort();
    std::vector<int> seen(size_t(n), 0);
    int wrapped = 0;
    for (int r = -1; r <= lay.nrows; r++)
        for (int c = -1; c <= lay.ncols; c++) {
            int k = strlayoutat(lay, n, r, c, rowsfirst);
            if (k < 0)
                continue;
            if (k >= n || r < 0 || r >= lay.nrows || c < 0 || c >= lay.ncols)
                abort();
            seen[size_t(k)]++;
            int field = lay.colwidths.empty() ? lay.widest : lay.colwidths[size_t(c)];
            if (field < widths[size_t(k)] + 2)
                abort();
            if (lay.ncols == 1)
                wrapped += strentrylines(widths[size_t(k)], cols < 1 ? 1 : cols);
        }
    for (int s : seen)
        if (s != 1)
            abort();
    // No row is left empty (it would show as a blank line).
    for (int r = 0; r < lay.nrows; r++)
        if (strlayoutat(lay, n, r, 0, rowsfirst) < 0)
            abort();
    // One entry a row: the lines are those the entries wrap over; several
    // columns: a line a row, and the row fits the screen.
    if (lay.ncols == 1 ? lay.lines != wrapped : lay.lines != lay.nrows)
        abort();
    if (lay.ncols > 1) {
        int64_t total = 0;
        for (int c = 0; c < lay.ncols; c++)
            total += lay.colwidths.empty() ? lay.widest : lay.colwidths[size_t(c)];
        if (total > int64_t(cols < 1 ? 1 : cols) + 2)
            abort();
    }
    return 0;
}
