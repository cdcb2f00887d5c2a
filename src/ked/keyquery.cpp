// A question answered with one key under the line (y or n, or one of a
// set of characters), the answer echoed after it.
#include "ked/ked.h"

#include <cstring>

int kedgetquery(const char *valid, int yesno)
{
    int c;
    // The answer is echoed after the question, on the question's own line:
    // not as a message, which would come back under the line at the next
    // redisplay after the question is gone.
    if (yesno) {
        if (pendingbytes() > 0) {
            kedputs("n", 1);
            kedflush();
            return 'n';
        }
    }
    c = getfullchar(0);
    if (c < 0)
        return 'n';
    if (yesno) {
        if (c == '\t')
            c = 'y';
        else if (icntrl(static_cast<unsigned char>(c)))
            c = 'n';
        else
            c = tulower(c);
    } else if (valid && !strchr(valid, c)) {
        c = 'n';
    }
    if (c != '\n' && !icntrl(static_cast<unsigned char>(c))) {
        char b = char(c);
        kedputs(&b, 1);
        kedflush();
    }
    return c;
}
