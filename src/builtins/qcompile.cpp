// qcompile: compile scripts and function files, or the functions now
// defined, into a compiled wordcode file, and list such files.
#include "builtins/builtins.h"
#include "exec/exec.h"
#include "expand/expand.h"
#include "params/params.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// True only when the name ends in exactly ".qwc"; a name shorter than four bytes fails before the
// comparison, so s + l - 4 never points before the string.
bool hasqwc(const char *s)
{
    size_t l = strlen(s);
    return l >= 4 && !strcmp(s + l - 4, ".qwc");
}

// "f.qwc" is kept as it is and "f" becomes "f.qwc", both as heap strings.
char *qwcname(const char *s) { return hasqwc(s) ? dupstring(s) : qhtricat(s, ".qwc", ""); }

// -t: list the file, or succeed only if it holds every name given.
int listdump(const char *nam, char *file, char **names)
{
    int mapped;
    char *dump = qwcname(file);
    // A null list means the file could not be listed; mapped only picks the word in the header
    // line below.
    LinkList *l = qwc_names(nam, dump, &mapped);
    if (!l)
        return 1;
    // With names given nothing is printed: each name must equal the part after the last '/' of
    // some stored entry (so "foo" matches "/x/y/foo"), and the first name not found gives status
    // 1.
    if (*names) {
        for (; *names; names++) {
            bool found = false;
            for (LinkNode *n = firstnode(l); n && !found; n = nextnode(n)) {
                const char *s = static_cast<char *>(getdata(n)), *t = strrchr(s, '/');
                found = !strcmp(*names, t ? t + 1 : s);
            }
            if (!found)
                return 1;
        }
        return 0;
    }
    printf("qwc file (%s) for tarn-%s\n", mapped ? "mapped" : "read", TARN_VERSION);
    for (LinkNode *n = firstnode(l); n; n = nextnode(n)) {
        niceqputs(static_cast<char *>(getdata(n)), stdout);
        putchar('\n');
    }
    return 0;
}

// The text of file parsed as one program, or null after a warning.
Eprog *parsefile(const char *nam, const char *file, bool noalias)
{
    const char *u = unmeta(file);
    int fd = u ? open(u, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) {
        qwarnnam(nam, "can't open file: %s", file, 0);
        return nullptr;
    }
    off_t len = lseek(fd, 0, SEEK_END);
    char *d = nullptr;
    // The length must fit below INT32_MAX so that len + 1 cannot overflow and the int(len) passed
    // to metafy holds; the offset goes back to the start before reading, and a short read counts
    // as failure.
    if (len >= 0 && len < INT32_MAX && lseek(fd, 0, SEEK_SET) == 0) {
        d = static_cast<char *>(qhalloc(size_t(len) + 1));
        if (read(fd, d, size_t(len)) != len)
            d = nullptr;
    }
    close(fd);
    if (!d) {
        qwarnnam(nam, "can't read file: %s", file, 0);
        return nullptr;
    }
    d[len] = '\0';
    char *md = metafy(d, int(len), META_HEAPDUP);
    // The alias setting and script name are swapped in only for the parse, and put back before the
    // error check so that a failed parse leaves them as they were.
    int ona = lexstate.noaliases;
    lexstate.noaliases = noalias;
    char *osn = scriptname;
    scriptname = dupstring(file);
    Eprog *prog = parse_string(md, 1);
    scriptname = osn;
    lexstate.noaliases = ona;
    if (!prog || errflag) {
        // The parse error is cleared so that only this warning and status 1 reach the caller.
        clearerror();
        qwarnnam(nam, "can't read file: %s", file, 0);
        return nullptr;
    }
    return prog;
}

void adddump(LinkList *progs, const char *name, Eprog *prog, int flags)
{
    DumpProg *d = qhnew<DumpProg>();
    d->name = name;
    d->prog = prog;
    d->flags = flags;
    addlinknode(progs, d);
}

// Compile each file; "-k" and "-z" among them switch the load style.
int dumpfiles(const char *nam, const char *dump, char **files, BuiltinOptions *ops, int map)
{
    // The options give the starting style; "-k" or "-z" arguments change it for the files after
    // them, so in "a -k b -z c", a takes the option style, b FDHF_KSHLOAD and c FDHF_NATLOAD.
    int style = opt_isset(ops, 'k') ? FDHF_KSHLOAD : opt_isset(ops, 'z') ? FDHF_NATLOAD : 0;
    LinkList *progs = newlinklist();
    for (; *files; files++) {
        if (!strcmp(*files, "-k") || !strcmp(*files, "-z")) {
            style = (*files)[1] == 'k' ? FDHF_KSHLOAD : FDHF_NATLOAD;
            continue;
        }
        Eprog *prog = parsefile(nam, *files, opt_isset(ops, 'U'));
        if (!prog) {
            // When a file fails to parse, whatever already stands at the dump's name is removed
            // before giving up.
            if (const char *u = unmeta(dump))
                unlink(u);
            return 1;
        }
        // A program whose flags have EF_RUN is stored with FDHF_KSHLOAD whatever style is current.
        adddump(progs, *files, prog, (prog->flags & EF_RUN) ? FDHF_KSHLOAD : style);
    }
    // Reached when every argument was "-k" or "-z".
    if (empty(progs)) {
        qwarnnam(nam, "too few arguments", nullptr, 0);
        return 1;
    }
    return qwc_write(nam, dump, progs, map);
}

// The functions to write with -c/-a, collected by the table scans.
LinkList *selected;

void selectfunc(HashNode *hn, int)
{
    // The linear search keeps each function once, even when several patterns or repeated names
    // select it.
    for (LinkNode *n = firstnode(selected); n; n = nextnode(n))
        if (getdata(n) == hn)
            return;
    addlinknode(selected, hn);
}

int dumpfuncs(const char *nam, const char *dump, char **names, BuiltinOptions *ops, int map)
{
    selected = newlinklist();
    if (!*names) {
        // With no names, every function in the table not marked NODE_DISABLED is taken.
        scanhashtable(shfunctab, 1, 0, NODE_DISABLED, selectfunc, 0);
    } else if (opt_isset(ops, 'm')) {
        for (; *names; names++) {
            Patprog *pp = patternarg(nam, *names);
            if (!pp)
                return 1;
            scanmatchtable(shfunctab, pp, 0, NODE_DISABLED, selectfunc, 0);
        }
    } else {
        for (; *names; names++) {
            HashNode *hn = shfunctab->getnode(shfunctab, *names);
            if (!hn) {
                qwarnnam(nam, "unknown function: %s", *names, 0);
                return 1;
            }
            selectfunc(hn, 0);
        }
    }
    if (empty(selected)) {
        qwarnnam(nam, "no functions", nullptr, 0);
        return 1;
    }
    LinkList *progs = newlinklist();
    for (LinkNode *n = firstnode(selected); n; n = nextnode(n)) {
        ShellFunc *shf = static_cast<ShellFunc *>(getdata(n));
        // Without -a an undefined function is an error, and without -c a loaded one is; with both,
        // either kind is written.
        if (shf->flags & PM_UNDEFINED) {
            if (!opt_isset(ops, 'a')) {
                qwarnnam(nam, "function is not loaded: %s", shf->nam, 0);
                return 1;
            }
            if (!loadautofn(shf, 1, 1)) {
                qwarnnam(nam, "can't load function: %s", shf->nam, 0);
                return 1;
            }
        } else if (!opt_isset(ops, 'c')) {
            qwarnnam(nam, "function is already loaded: %s", shf->nam, 0);
            return 1;
        }
        Eprog *prog = dupeprog(shf->funcdef, 1);
        adddump(progs, dupstring(shf->nam), prog, (shf->funcdef->flags & EF_RUN) ? FDHF_KSHLOAD : FDHF_NATLOAD);
    }
    return qwc_write(nam, dump, progs, map);
}

}  // namespace

int bin_qcompile(char *nam, char **args, BuiltinOptions *ops, int)
{
    bool c = opt_isset(ops, 'c'), a = opt_isset(ops, 'a');
    // Rejected pairs are -k with -z, -R with -M, -c with any of -U, -k or -z, and -m without -c or
    // -a.
    if ((opt_isset(ops, 'k') && opt_isset(ops, 'z')) || (opt_isset(ops, 'R') && opt_isset(ops, 'M')) ||
        (c && (opt_isset(ops, 'U') || opt_isset(ops, 'k') || opt_isset(ops, 'z'))) ||
        (!(c || a) && opt_isset(ops, 'm'))) {
        qwarnnam(nam, "illegal combination of options", nullptr, 0);
        return 1;
    }
    if ((c || a) && isset(KSHAUTOLOAD))
        qwarnnam(nam, "functions will use tarn style autoloading", nullptr, 0);
    HeapGuard hg;
    if (opt_isset(ops, 't')) {
        if (!*args) {
            qwarnnam(nam, "too few arguments", nullptr, 0);
            return 1;
        }
        // Here args[0] is the compiled file and any later arguments are the names it must hold.
        return listdump(nam, args[0], args + 1);
    }
    if (!*args) {
        qwarnnam(nam, "too few arguments", nullptr, 0);
        return 1;
    }
    // What a restricted shell writes could be run by the next start, which
    // takes a compiled startup file in place of its text.
    if (isset(RESTRICTED)) {
        qwarnnam(nam, "%s: restricted", args[0], 0);
        return 1;
    }
    // -M gives 1 and -R gives 0; with neither, 2 is passed to qwc_write.
    int map = opt_isset(ops, 'M') ? 1 : opt_isset(ops, 'R') ? 0 : 2;
    // With one file and no -c/-a, the file itself is compiled, and ".qwc" is always appended to
    // its name, so "foo" writes "foo.qwc" and "foo.qwc" writes "foo.qwc.qwc".
    if (!args[1] && !(c || a))
        return dumpfiles(nam, qhtricat(args[0], ".qwc", ""), args, ops, map);
    // Otherwise args[0] names the output, with ".qwc" added only if it is missing, and the
    // arguments after it are the sources or the function names.
    char *dump = qwcname(args[0]);
    return (c || a) ? dumpfuncs(nam, dump, args + 1, ops, map) : dumpfiles(nam, dump, args + 1, ops, map);
}
