// set, shift, getopts and umask: options by letter or name, positional
// parameters and array assignment, option parsing for scripts, and the
// file creation mask.
#include "builtins/builtins.h"
#include "exec/exec.h"
#include "params/params.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Walks paramtab, skipping hidden and unset parameters, and prints each one through the table's
// own printnode. The two choices reach the callback as bits of its flags argument: 2 keeps only
// arrays, and 1 prints names alone. For example, printparamlist(1, 1) passes 3, so the result is
// the names of arrays only.
static void printparamlist(int arraysonly, int namesonly)
{
    scanhashtable(paramtab, 1, 0, PF_HIDE | PF_UNSET,
                  [](HashNode *hn, int flags) {
                      Param *pm = static_cast<Param *>(hn);
                      int ao = flags & 2, no = flags & 1;
                      if (ao && PF_TYPE(pm->flags) != PF_ARRAY)
                          return;
                      paramtab->printnode(hn, no ? SHOW_NAMEONLY : 0);
                  },
                  (arraysonly ? 2 : 0) | (namesonly ? 1 : 0));
}

int bin_set(char *nam, char **args, BuiltinOptions *, int)
{
    int hadopt = 0, hadplus = 0, hadend = 0, sort = 0;
    char *arrayname = nullptr;
    bool plusarray = false, hadarrayopt = false;

    // A lone "-" first turns verbose and xtrace off. With no words after it, the positional
    // parameters are left alone and the status is 0.
    if (args[0] && !strcmp(args[0], "-")) {
        dosetopt(VERBOSE, 0, 0);
        dosetopt(XTRACE, 0, 0);
        args++;
        if (!*args)
            return 0;
        // Like "--", it ends the options: set - + sets $1 to +.
        hadend = 1;
        goto doneopts;
    }
    // Words are read while they start with '-' or '+'; a word starting with '-' turns a letter on
    // and one starting with '+' turns it off. A bare "+" or "--" ends the options and is consumed,
    // so `set -- -x` makes $1 "-x".
    for (; *args && (**args == '-' || **args == '+'); args++) {
        int action = **args == '-';
        hadplus |= !action;
        if (!args[0][1] || (args[0][1] == '-' && !args[0][2])) {
            hadend = 1;
            args++;
            break;
        }
        hadopt = 1;
        for (char *p = *args + 1; *p; p++) {
            char c = *p;
            // The option name for -o is the rest of the word (-oxtrace) or the next word (-o
            // xtrace); when it is the next word, that word is skipped too. Either way no more
            // letters of this word are read. With no name at all, -o and +o print the option
            // states, in the form chosen by the sign.
            if (c == 'o') {
                char *name = p[1] ? p + 1 : args[1];
                if (!name) {
                    printoptionstates(!action);
                    return 0;
                }
                if (!p[1])
                    args++;
                int optno = optlookup(name);
                // Generated configure scripts try set -o posix on a shell
                // whose option names contain "posix": in sh emulation an
                // unknown name fails the command only.
                if (!optno && emulating(EMULATE_SH)) {
                    qwarnnam(nam, "no such option: %s", name, 0);
                    return 1;
                }
                if (!optno)
                    qerrnam(nam, "no such option: %s", name, 0);
                else if (dosetopt(optno, action, 0))
                    qerrnam(nam, "can't change option: %s", name, 0);
                break;
            }
            // For -A and +A the array name is taken the same way as for -o. With ksharrays, every
            // word after the name is a value, even one starting with '-', so option reading stops
            // at once. Without it, the loop goes on and later words starting with '-' or '+' are
            // still read as options.
            if (c == 'A') {
                hadarrayopt = true;
                plusarray = !action;
                char *name = p[1] ? p + 1 : args[1];
                if (name && !p[1])
                    args++;
                arrayname = name;
                if (arrayname && isset(KSHARRAYS)) {
                    args++;
                    goto doneopts;
                }
                break;
            }
            if (c == 's') {
                // -s sorts the new values in ascending order, and +s sorts them and then reverses
                // them.
                sort = action ? 1 : -1;
                continue;
            }
            int optno = optlookupc(c);
            if (!optno)
                qerrnam(nam, "bad option: -%c", nullptr, static_cast<unsigned char>(c));
            else if (dosetopt(optno, action, 0))
                qerrnam(nam, "can't change option: -%c", nullptr, static_cast<unsigned char>(c));
        }
        // Checked once per word, so every letter of a bad word is still tried before the builtin
        // fails.
        if (errflag)
            return 1;
    }
doneopts:
    // Every path, including the lone "-" one, passes here before the error check and before any
    // listing or assignment.
    inittyptab();
    if (errflag)
        return 1;
    if (!arrayname) {
        // With -A or +A and no name, arrays are listed: their values for -A and their names only
        // for +A.
        if (hadarrayopt) {
            printparamlist(1, plusarray);
            return 0;
        }
        if (!hadopt && !hadend && !*args) {
            printparamlist(0, hadplus);
            return 0;
        }
        // `set --` with nothing after it clears the positional parameters;
        // only option words alone leave them as they are.
        if (!*args && !hadend)
            return 0;
    }
    // The remaining words are copied into a vector so that sorting leaves the caller's argument
    // list in its order.
    int n = arrlen(args);
    std::vector<char *> words(args, args + n);
    if (sort) {
        std::sort(words.begin(), words.end(), [](char *a, char *b) { return qtrcmp(a, b) < 0; });
        if (sort < 0)
            std::reverse(words.begin(), words.end());
    }
    if (arrayname) {
        char **old = getaparam(arrayname);
        // Only +A keeps old elements beyond the new words: with arr=(a b c d), `set +A arr x y`
        // gives (x y c d), while `set -A arr x y` gives (x y). Every element, new or kept, is a
        // fresh copy made before setaparam replaces the array.
        int oldn = plusarray ? arrlen(old) : 0;
        int total = std::max(n, oldn);
        char **arr = qnew<char *>(size_t(total) + 1);
        for (int i = 0; i < total; i++)
            arr[i] = qtrdup(i < n ? words[size_t(i)] : old[i]);
        arr[total] = nullptr;
        setaparam(arrayname, arr);
        return errflag ? 1 : 0;
    }
    // The positional parameters are replaced by copies of the words. `set --` with no words gives
    // an empty list here, since n is 0 and np holds only the terminating null.
    char **np = qnew<char *>(size_t(n) + 1);
    for (int i = 0; i < n; i++)
        np[i] = qtrdup(words[size_t(i)]);
    np[n] = nullptr;
    setpparams(np);
    return 0;
}

int bin_shift(char *nam, char **argv, BuiltinOptions *, int)
{
    int64_t num = 1;
    // A name (not a number) of an array is what to shift, by one.
    auto arrayname = [](const char *a) { return !idigit(static_cast<unsigned char>(*a)) && isident(a) && getaparam(a); };
    if (*argv && !arrayname(*argv)) {
        num = mathevali(*argv);
        if (errflag)
            return 1;
        argv++;
    }
    if (num < 0) {
        qerrnam(nam, "argument to shift must be non-negative", nullptr, 0);
        return 1;
    }
    // With no array names, the positional parameters are shifted. A count larger than $# is
    // refused and nothing changes. A count of 0 frees nothing and moves the list onto itself.
    if (!*argv) {
        int l = arrlen(pparams);
        if (num > l) {
            qwarnnam(nam, "shift count must be <= $#", nullptr, 0);
            return 1;
        }
        ownpparams();
        for (int i = 0; i < num; i++)
            qsfree(pparams[i]);
        // Moves l - num + 1 pointers so that the terminating null moves as well. For example, with
        // 3 parameters and num 1, entries 1 to 3, the null included, land in slots 0 to 2.
        memmove(pparams, pparams + num, sizeof(char *) * size_t(l - num + 1));
        return 0;
    }
    int ret = 0;
    // Words that do not name an existing array are skipped without a message. Each array shorter
    // than the count is left unchanged and adds 1 to the status, so the result is the number of
    // arrays that could not be shifted.
    for (; *argv; argv++) {
        char **a = arrayname(*argv) ? getaparam(*argv) : nullptr;
        if (!a)
            continue;
        int l = arrlen(a);
        if (num > l) {
            qwarnnam(nam, "shift count must be <= $#", nullptr, 0);
            ret++;
            continue;
        }
        // Each array is rebuilt from copies of the elements from index num onward. Shifting by the
        // whole length gives an empty array.
        char **na = qnew<char *>(size_t(l - num) + 1);
        for (int i = int(num); i < l; i++)
            na[i - num] = qtrdup(a[i]);
        na[l - num] = nullptr;
        setaparam(*argv, na);
    }
    return ret;
}

// ---- getopts ----

static int optcind;  // position inside the current word

// Reads one option per call. Its place is held between calls in qoptind, a 1-based index into the
// words, and in optcind, the index of the next letter inside that word (0 when a new word starts).
// With no words after the name, the positional parameters are scanned.
int bin_getopts(char *, char **argv, BuiltinOptions *, int)
{
    char *optstr = *argv++, *var = *argv++;
    char **args = *argv ? argv : pparams;
    // An index below 1 restarts the scan from the first word.
    if (qoptind < 1) {
        qoptind = 1;
        optcind = 0;
    }
    // At the end of the options POSIX has the name set to "?", which sh
    // and ksh scripts may test; natively it is left as it was.
    auto end = [var]() {
        if (emulating(EMULATE_SH | EMULATE_KSH))
            setsparam(var, qtrdup("?"));
        return 1;
    };
    // Every way of running out of options returns status 1 through end, which in sh and ksh
    // emulation also sets the name to "?".
    int nargs = arrlen(args);
    if (qoptind > nargs)
        return end();
    char *str = unmeta(args[qoptind - 1]);
    if (!str)
        return end();
    if (!optcind) {
        // At the start of a word, parsing stops without moving past it when the word does not
        // start with '-' or '+', or is that sign alone. "--" is stepped over first, so the index
        // ends up at the first operand.
        if (!*str || (str[0] != '-' && str[0] != '+') || !str[1])
            return end();
        if (!strcmp(str, "--")) {
            qoptind++;
            return end();
        }
        optcind = 1;
    }
    bool plus = str[0] == '+';
    // optcind now points past this letter, so atend tells whether the letter closed its word.
    // advance moves to the next word only in that case; for -ab the first call returns a and stays
    // in the same word.
    char opch = str[optcind++];
    bool silent = *optstr == ':';
    if (silent)
        optstr++;
    bool atend = !str[optcind];
    auto advance = [&] {
        if (atend) {
            qoptind++;
            optcind = 0;
        }
    };
    // The value stored for a letter is "c" for -c and "+c" for +c. In silent mode it is also what
    // OPTARG gets on an error.
    char lbuf[3] = {0, 0, 0};
    if (plus) {
        lbuf[0] = '+';
        lbuf[1] = opch;
    } else {
        lbuf[0] = opch;
    }
    // ':' is never taken as an option letter, because in optstr it marks letters that need an
    // argument.
    char *p = opch != ':' ? strchr(optstr, opch) : nullptr;
    // An unknown letter still counts as an option, so the status is 0: the name gets "?". Silent
    // mode puts the letter in OPTARG and prints nothing. Otherwise OPTARG is emptied and a warning
    // is printed.
    if (!p) {
        advance();
        setsparam(var, qtrdup("?"));
        if (silent) {
            setsparam("OPTARG", qtrdup(lbuf));
        } else {
            setsparam("OPTARG", qtrdup(""));
            qwarn("bad option: -%c", nullptr, static_cast<unsigned char>(opch));
        }
        return 0;
    }
    // A letter that needs an argument takes the rest of its word (-ofile gives "file", with the
    // index moving by 1) or else the whole next word (-o file, with the index moving by 2). For
    // example, with the words -o and file and qoptind 1: 1 < 2, OPTARG is "file" and qoptind
    // becomes 3.
    if (p[1] == ':') {
        char *arg;
        if (!atend) {
            arg = str + optcind;
            qoptind++;
            optcind = 0;
        } else if (qoptind < nargs) {
            arg = args[qoptind];
            qoptind += 2;
            optcind = 0;
        } else {
            // With no argument left, the scan still moves past the word. Silent mode reports ':'
            // and puts the letter in OPTARG; otherwise the name gets "?" and a warning is printed.
            qoptind++;
            optcind = 0;
            setsparam(var, qtrdup(silent ? ":" : "?"));
            if (silent) {
                setsparam("OPTARG", qtrdup(lbuf));
            } else {
                setsparam("OPTARG", qtrdup(""));
                qwarn("argument expected after -%c option", nullptr, static_cast<unsigned char>(opch));
            }
            return 0;
        }
        setsparam("OPTARG", metafy(arg, -1, META_DUP));
    } else {
        advance();
        setsparam("OPTARG", qtrdup(""));
    }
    setsparam(var, qtrdup(lbuf));
    return 0;
}

// ---- umask ----

int bin_umask(char *nam, char **args, BuiltinOptions *ops, int)
{
    // umask can only be read by setting it, so the value is set and at once put back. Symbolic
    // parsing below works on a copy, so a malformed mode leaves the mask as it was.
    mode_t um = umask(0777);
    umask(um);
    char *s = *args;
    if (!s) {
        // -S prints the permissions the mask allows, which are the complement of its bits. For
        // mask 022: the owner gets 7 (rwx), and group and other get ~2 & 7 = 5 (rx), giving
        // "u=rwx,g=rx,o=rx".
        if (opt_isset(ops, 'S')) {
            const char *who = "ugo";
            for (int i = 0; i < 3; i++) {
                int shift = 6 - 3 * i;
                int allowed = ~int(um) >> shift & 7;
                printf("%c=%s%s%s%s", who[i], allowed & 4 ? "r" : "", allowed & 2 ? "w" : "", allowed & 1 ? "x" : "",
                       i < 2 ? "," : "\n");
            }
        } else {
            // A leading 0 is added only when owner bits are set. Mask 022 prints "022", while 0722
            // prints "0" then "722".
            if (um & 0700)
                putchar('0');
            printf("%03o\n", unsigned(um));
        }
        return 0;
    }
    // A word starting with a digit must be octal digits throughout, so "8" or "02x" is refused.
    // The value grows in unsigned arithmetic and only the low nine bits are used: "1022" sets 022.
    if (idigit(static_cast<unsigned char>(*s))) {
        unsigned v = 0;
        for (char *p = s; *p; p++) {
            if (*p < '0' || *p > '7') {
                qwarnnam(nam, "bad umask", nullptr, 0);
                return 1;
            }
            v = v * 8 + unsigned(*p - '0');
        }
        umask(mode_t(v & 0777));
        return 0;
    }
    // The symbolic form is a comma-separated list of clauses. Each clause is who-letters (none
    // means all), one operator, then permission letters. An empty word falls through to here and
    // fails as "bad umask" at once.
    int mask = int(um);
    char *p = s;
    for (;;) {
        int whomask = 0;
        while (*p == 'u' || *p == 'g' || *p == 'o' || *p == 'a') {
            whomask |= *p == 'u' ? 0700 : *p == 'g' ? 070 : *p == 'o' ? 07 : 0777;
            p++;
        }
        if (!whomask)
            whomask = 0777;
        if (!*p) {
            qwarnnam(nam, "bad umask", nullptr, 0);
            return 1;
        }
        char op = *p++;
        if (op != '+' && op != '-' && op != '=') {
            qwarnnam(nam, "bad symbolic mode operator: %c", nullptr, static_cast<unsigned char>(op));
            return 1;
        }
        int perm = 0;
        while (*p && *p != ',') {
            if (*p == 'r')
                perm |= 0444;
            else if (*p == 'w')
                perm |= 0222;
            else if (*p == 'x')
                perm |= 0111;
            else {
                qwarnnam(nam, "bad symbolic mode permission: %c", nullptr, static_cast<unsigned char>(*p));
                return 1;
            }
            p++;
        }
        // The mask holds denied bits, so + clears them, - sets them, and = denies all of the who
        // bits before allowing those listed. With mask 022: "g+w" clears 020, giving 002, and "o="
        // gives (022 | 07) & ~0 = 027.
        perm &= whomask;
        if (op == '+')
            mask &= ~perm;
        else if (op == '-')
            mask |= perm;
        else
            mask = (mask | whomask) & ~perm;
        if (!*p)
            break;
        if (*p != ',') {
            qwarnnam(nam, "bad character in symbolic mode: %c", nullptr, static_cast<unsigned char>(*p));
            return 1;
        }
        p++;
    }
    umask(mode_t(mask & 0777));
    return 0;
}
