// The completion module: it answers the editor's "complete" hook by
// running the completion widget's shell function with the special
// parameters that describe the word (or, without a function, by asking
// the default completions through "compctl_make"), collects what the
// function adds, and decides from what it left in compstate how the
// result is inserted and listed.
#include "complete/complete.h"
#include "exec/exec.h"
#include "lang/lang.h"
#include "modules/module.h"
#include "params/params.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

// The word parameters (words, CURRENT, PREFIX, SUFFIX and the rest) that makecompparams binds to
// shell parameters. run_completion_function fills them before the call, comp_wrapper swaps them
// for copies, and finish_tarnQscomplete frees them.
CompWordParams wordparams;
// Completion state behind the compstate hash. Its string fields are set before the completion
// function runs and are parsed back by readback afterwards. Its numeric fields carry the match
// counts and the kept match list from one completion to the next.
CompState compstate;
Heap *matchheaps;

// Hook definitions this module adds under "tarn/complete". collect_matches runs compctl_make and
// compctl_cleanup, and after_complete runs menu_start. comp_list_matches gets ilistmatches_hookdef
// as its default function.
Hookdef comphooks[] = {
    {nullptr, "insert_match", nullptr, HOOKF_ALL, nullptr},
    {nullptr, "menu_start", nullptr, HOOKF_ALL, nullptr},
    {nullptr, "compctl_make", nullptr, 0, nullptr},
    {nullptr, "compctl_cleanup", nullptr, 0, nullptr},
    {nullptr, "comp_list_matches", ilistmatches_hookdef, 0, nullptr},
};

// Frees the old value and stores a copy of v, so the variable never points at the caller's string.
// A null v leaves it null, which nz and keyvalue read as empty.
void compsetstr(char **var, const char *v)
{
    qsfree(*var);
    *var = v ? qtrdup(v) : nullptr;
}

namespace {

// The widget of the last completion that did not just continue a menu. before_complete keeps
// cycling an active menu only when the current widget is this one, or when no widget is set.
Widget *lastcompwidget;
// Set by readback from the "keep" values. collect_matches uses oldlist to reuse the stored match
// list instead of building a new one, and do_completion checks it before listing.
int oldlist, oldins;  // the function asked to keep the old list or menu position

// Lets strcmp, strncmp and strstr be applied to compstate strings that compsetstr may have left
// null.
const char *nz(const char *s) { return s ? s : ""; }

// ---- the special parameters ----

struct StateKey {
    const char *name;
    char **var;
    int64_t *ivar;
    bool ro;
    char *(*get)();  // computed on reading
};

// Like every value keyvalue returns, getter results are heap strings made with dupstring.
char *nmatchesget()
{
    char b[24];
    snprintf(b, sizeof b, "%d", compstate.nmatches);
    return dupstring(b);
}
// unambig_string fills only the out-pointers that are non-null, so each of these getters asks for
// just the piece it reports.
char *unambigget() { return unambig_string(nullptr, nullptr, nullptr); }
char *unambigcursorget()
{
    int c;
    unambig_string(&c, nullptr, nullptr);
    char b[24];
    snprintf(b, sizeof b, "%d", c);
    return dupstring(b);
}
char *unambigposget()
{
    char *p;
    unambig_string(nullptr, &p, nullptr);
    return p;
}
char *insposget()
{
    char *p;
    unambig_string(nullptr, nullptr, &p);
    return p;
}
char *listlinesget()
{
    char b[24];
    snprintf(b, sizeof b, "%d", list_lines());
    return dupstring(b);
}
// Spells the quoting stack one letter per level: backslash gives b, single quote s, double quote
// d, backtick q, and any other character stays as it is. For example, a backslash then a double
// quote gives "bd", and a null or empty stack gives "".
char *allquotesget()
{
    std::string s;
    for (const char *q = compqstack; q && *q; q++)
        s += *q == '\\' ? 'b' : *q == '\'' ? 's' : *q == '"' ? 'd' : *q == '`' ? 'q' : *q;
    return dupstring(s.c_str());
}
char *ignoredget()
{
    char b[24];
    snprintf(b, sizeof b, "%d", compstate.compignored);
    return dupstring(b);
}

// The keys the compstate hash exposes, in the order scanstatekeys lists them.
StateKey statekeys[] = {
    {"nmatches", nullptr, nullptr, true, nmatchesget},
    {"context", &compstate.context, nullptr, false, nullptr},
    {"parameter", &compstate.parameter, nullptr, false, nullptr},
    {"redirect", &compstate.redirect, nullptr, false, nullptr},
    {"quote", &compstate.quote, nullptr, true, nullptr},
    {"quoting", &compstate.quoting, nullptr, true, nullptr},
    {"restore", &compstate.restore, nullptr, false, nullptr},
    {"list", &compstate.list, nullptr, false, nullptr},
    {"insert", &compstate.insert, nullptr, false, nullptr},
    {"exact", &compstate.exact, nullptr, false, nullptr},
    {"exact_string", &compstate.exact_string, nullptr, false, nullptr},
    {"pattern_match", &compstate.pattern_match, nullptr, false, nullptr},
    {"pattern_insert", &compstate.pattern_insert, nullptr, false, nullptr},
    {"unambiguous", nullptr, nullptr, true, unambigget},
    {"unambiguous_cursor", nullptr, nullptr, true, unambigcursorget},
    {"unambiguous_positions", nullptr, nullptr, true, unambigposget},
    {"insert_positions", nullptr, nullptr, true, insposget},
    {"list_max", nullptr, &compstate.list_max, false, nullptr},
    {"last_prompt", &compstate.last_prompt, nullptr, false, nullptr},
    {"to_end", &compstate.to_end, nullptr, false, nullptr},
    {"old_list", &compstate.old_list, nullptr, false, nullptr},
    {"old_insert", &compstate.old_insert, nullptr, false, nullptr},
    {"vared", &compstate.vared, nullptr, false, nullptr},
    {"list_lines", nullptr, nullptr, true, listlinesget},
    {"all_quotes", nullptr, nullptr, true, allquotesget},
    {"ignored", nullptr, nullptr, true, ignoredget},
};

// Linear search by exact name. It returns null for names not in statekeys, and every caller treats
// that as an unknown key.
StateKey *findkey(const char *name)
{
    for (StateKey &k : statekeys)
        if (!strcmp(k.name, name))
            return &k;
    return nullptr;
}

// A getter wins over storage, then the integer field, then the string field, with null shown as
// "".
char *keyvalue(StateKey *k)
{
    if (k->get)
        return k->get();
    if (k->ivar) {
        char b[24];
        snprintf(b, sizeof b, "%lld", static_cast<long long>(*k->ivar));
        return dupstring(b);
    }
    return dupstring(nz(*k->var));
}

// Takes ownership of val. A string key stores it after freeing the previous value. An integer key
// converts it with strtoll and frees it, so "12abc" gives 12 and a null val gives 0. For unknown
// or read-only keys val is freed and nothing changes.
void keyset(Param *e, char *val)
{
    StateKey *k = findkey(e->nam);
    if (!k || k->ro) {
        qsfree(val);
        return;
    }
    if (k->ivar) {
        *k->ivar = val ? strtoll(val, nullptr, 10) : 0;
        qsfree(val);
    } else {
        qsfree(*k->var);
        *k->var = val;
    }
}

// Writable keys have their field cleared (integer to 0, string to null). Every parameter is
// flagged unset, read-only ones included, but their values stay.
void keyunset(Param *e, int)
{
    StateKey *k = findkey(e->nam);
    if (k && !k->ro) {
        if (k->ivar)
            *k->ivar = 0;
        else
            compsetstr(k->var, nullptr);
    }
    e->flags |= PF_UNSET;
}

// Each lookup builds a fresh heap Param holding a snapshot from keyvalue. Writes go through keyset
// by name, so the Param itself never has to outlive the access.
Param *keyparam(StateKey *k)
{
    Param *e = hcnew<Param>();
    e->nam = dupstring(k->name);
    e->flags = PF_SCALAR | PF_SPECIAL | (k->ro ? PF_READONLY : 0);
    e->value.str = keyvalue(k);
    e->getter.cfn = strgetfn;
    e->setter.cfn = keyset;
    e->unsetter = keyunset;
    return e;
}

// Unknown names still get a Param, read-only, unset and empty, rather than a null node.
HashNode *getstatekey(HashTable *, const char *name)
{
    StateKey *k = findkey(name);
    if (!k) {
        Param *e = hcnew<Param>();
        e->nam = dupstring(name);
        e->flags = PF_SCALAR | PF_SPECIAL | PF_UNSET | PF_READONLY;
        e->value.str = dupstring("");
        e->getter.cfn = strgetfn;
        e->setter.cfn = keyset;
        e->unsetter = keyunset;
        return e;
    }
    return keyparam(k);
}

// Visits the keys in table order, building a fresh Param for each.
void scanstatekeys(HashTable *, ScanFunc fn, int flags)
{
    for (StateKey &k : statekeys)
        fn(keyparam(&k), flags);
}

// Assignment to the whole compstate hash. Each element whose name is a writable key is passed to
// keyset as a fresh copy, with a null value becoming "". Other elements are ignored, keys not
// named keep their values, and the temporary table is deleted at the end.
void setstatewhole(Param *, HashTable *elems)
{
    if (!elems)
        return;
    for (int i = 0; i < elems->hsize; i++)
        for (HashNode *hn = elems->nodes[i]; hn; hn = hn->next) {
            StateKey *k = findkey(hn->nam);
            Param *pm = static_cast<Param *>(hn);
            if (k && !k->ro) {
                // A throwaway Param that carries only the name, because keyset finds its key by
                // name.
                Param e{};
                e.nam = const_cast<char *>(k->name);
                keyset(&e, qtrdup(pm->value.str ? pm->value.str : ""));
            }
        }
    deleteparamtable(elems);
}

// Setter for read-only scalars: it frees the value it is handed, so nothing is stored and the
// string is not kept.
void nostrset(Param *, char *v) { qsfree(v); }
// Unsetting one of these parameters only flags it; the backing variable keeps its value.
void compunset(Param *pm, int) { pm->flags |= PF_UNSET; }

// A special parameter bound to a field of wordparams or compstate, with its shell type and whether
// it is read-only.
struct CompParam {
    const char *name;
    int type;
    void *var;
    bool ro;
};

CompParam compparams[] = {
    {"words", PF_ARRAY, &wordparams.words, false},       {"redirections", PF_ARRAY, &compstate.redirections, false},
    {"CURRENT", PF_INTEGER, &wordparams.current, false}, {"PREFIX", PF_SCALAR, &wordparams.prefix, false},
    {"SUFFIX", PF_SCALAR, &wordparams.suffix, false},    {"IPREFIX", PF_SCALAR, &wordparams.iprefix, false},
    {"ISUFFIX", PF_SCALAR, &wordparams.isuffix, false},  {"QIPREFIX", PF_SCALAR, &wordparams.qiprefix, true},
    {"QISUFFIX", PF_SCALAR, &wordparams.qisuffix, true},
};

// Creates the special parameters as locals of the current level, so it must run after
// startparamscope, and endparamscope removes them. When createparam returns null, an existing
// parameter of that name is looked up and rebound; if there is none, that name is skipped.
void makecompparams()
{
    for (const CompParam &c : compparams) {
        int flags = c.type | PF_SPECIAL | PF_REMOVABLE | PF_LOCAL | (c.ro ? PF_READONLY : 0);
        Param *pm = createparam(c.name, flags);
        if (!pm)
            pm = static_cast<Param *>(paramtab->getnode(paramtab, c.name));
        if (!pm)
            continue;
        pm->level = locallevel;
        noteparamlevel(locallevel);
        // value.data points at the backing field, so the var getters and setters work on
        // wordparams and compstate directly, and what the function assigned is still there after
        // its scope ends.
        pm->value.data = c.var;
        switch (c.type) {
        case PF_SCALAR:
            pm->getter.cfn = strvargetfn;
            // QIPREFIX and QISUFFIX are read-only, and nostrset drops any value assigned to them.
            pm->setter.cfn = c.ro ? nostrset : strvarsetfn;
            break;
        case PF_INTEGER:
            pm->getter.ifn = intvargetfn;
            pm->setter.ifn = intvarsetfn;
            break;
        case PF_ARRAY:
            pm->getter.afn = arrvargetfn;
            pm->setter.afn = arrvarsetfn;
            break;
        }
        pm->unsetter = compunset;
    }
    // compstate builds its elements on demand through getstatekey and scanstatekeys. Assigning the
    // whole hash goes through setstatewhole.
    Param *pm = createspecialhash("compstate", getstatekey, scanstatekeys, PF_LOCAL | PF_REMOVABLE | PF_HIDEVAL);
    if (pm) {
        pm->level = locallevel;
        pm->setter.hfn = setstatewhole;
        pm->unsetter = compunset;
    }
}

// ---- running the completion function ----

char **dupwords(char **w, int from)
{
    // Copies w from index from to its end into a new null-terminated array, with a null w counted
    // as empty. At least one slot is allocated so the terminator always fits. For example, 4 words
    // with from=1 give 3 copies plus the null.
    int n = 0;
    while (w && w[n])
        n++;
    char **a = static_cast<char **>(qalloc(sizeof(char *) * size_t(n - from + 1 > 0 ? n - from + 1 : 1)));
    int k = 0;
    for (int i = from; i < n; i++)
        a[k++] = qtrdup(w[i]);
    a[k] = nullptr;
    return a;
}

// Turns what the completion function left in compstate back into the numeric fields that
// do_completion acts on. Most values are matched by prefix or substring, so extra words are
// tolerated.
void readback()
{
    // "list": how the result is listed.
    const char *l = nz(compstate.list);
    // Only the leading word picks the mode. "autolist packed" gives USELIST_AUTO because it starts
    // with "auto", and an empty or unknown string gives USELIST_NONE.
    compstate.uselist = !strncmp(l, "list", 4)    ? USELIST_LIST
                        : !strncmp(l, "auto", 4)  ? USELIST_AUTO
                        : !strncmp(l, "ambig", 5) ? USELIST_AMBIGUOUS
                                                  : USELIST_NONE;
    // "force", "expl" and "messages" count anywhere in the string.
    compstate.forcelist = strstr(l, "force") != nullptr;
    compstate.onlyexpl = (strstr(l, "expl") ? ONLYEXPL_EXPL : 0) | (strstr(l, "messages") ? ONLYEXPL_MESSAGES : 0);
    // "insert": what goes into the line.
    const char *ins = compstate.insert;
    compstate.menuselected = 0;
    compstate.insspace = 0;
    // The order of the tests matters: "tab" anywhere is checked first, so "tab automenu" gives
    // USELINE_TAB and leaves compreq.usemenu as it was. The exact names are also tested before the
    // "auto" prefix.
    if (!ins || !*ins) {
        compstate.useline = USELINE_NONE;
        compreq.usemenu = USEMENU_NONE;
    } else if (strstr(ins, "tab")) {
        compstate.useline = USELINE_TAB;
    } else if (!strcmp(ins, "unambig") || !strcmp(ins, "unambiguous") || !strcmp(ins, "automenu-unambiguous")) {
        compstate.useline = USELINE_INSERT;
        compreq.usemenu = USEMENU_NONE;
    } else if (!strcmp(ins, "all")) {
        compstate.useline = USELINE_ALL;
        compreq.usemenu = USEMENU_NONE;
    } else if (idigit(static_cast<unsigned char>(*ins)) || *ins == '-') {
        compstate.useline = USELINE_INSERT;
        compreq.usemenu = USEMENU_NUMBERED;
        compstate.menuselected = int(strtol(ins, nullptr, 10));
        const char *e = ins + (*ins == '-');
        while (idigit(static_cast<unsigned char>(*e)))
            e++;
        compstate.insspace = *e == ' ';
    } else if (!strncmp(ins, "menu", 4)) {
        compstate.useline = USELINE_INSERT;
        compreq.usemenu = USEMENU_MENU;
    } else if (!strncmp(ins, "auto", 4)) {
        compstate.useline = USELINE_INSERT;
        compreq.usemenu = USEMENU_AUTO;
    } else {
        compstate.useline = USELINE_NONE;
        compreq.usemenu = USEMENU_NONE;
    }
    // A ":N" after a menu or auto value selects match N while keeping that menu mode; "menu:2"
    // gives USEMENU_MENU and menuselected 2.
    if (ins && (!strncmp(ins, "menu", 4) || !strncmp(ins, "auto", 4))) {
        if (const char *c = strchr(ins, ':'))
            compstate.menuselected = int(strtol(c + 1, nullptr, 10));
    }
    // A null insert gives false. An empty one counts only when bashlistfirst and AUTOMENU are both
    // set.
    compstate.startauto =
        ins && (!strcmp(ins, "automenu-unambiguous") || (compreq.bashlistfirst && isset(AUTOMENU) && !*ins));
    compstate.useexact = compstate.exact && !strcmp(compstate.exact, "accept");
    const char *te = nz(compstate.to_end);
    // An empty value gives 0, "single" 1, "always" 3, and anything else, such as "match", gives 2.
    compstate.movetoend = !*te ? 0 : !strcmp(te, "single") ? 1 : !strcmp(te, "always") ? 3 : 2;
    oldlist = compstate.old_list && !strcmp(compstate.old_list, "keep");
    oldins = compstate.old_insert && !strcmp(compstate.old_insert, "keep");
}

}  // namespace

// Returns 1 if the function left errflag set, and otherwise the function's exit status taken from
// lastval.
int callcompfunc(const char *name, ShellFunc *shf, LinkList *args)
{
    // doshfunc's own result says only whether the function used return.
    SaveGuard lv(lastval);
    doshfunc(name, shf->funcdef, args, shf->flags, 0);
    return errflag ? 1 : int(lastval);
}

// Does nothing unless compreq.compfunc names a defined shell function. Otherwise it describes the
// word in compstate and the word parameters, writes list and insert from the current numeric
// state, calls the function inside a new parameter scope holding the special parameters, and lets
// readback translate the result.
void run_completion_function(const char *word, int lst, int incmd)
{
    ShellFunc *shf = static_cast<ShellFunc *>(shfunctab->getnode(shfunctab, compreq.compfunc));
    if (!shf)
        return;
    compsetstr(&compstate.vared, ked.varedarg);
    // The context of the word.
    const char *ctx = "command";
    char **words = compreq.clwords;
    int from = 0;
    compsetstr(&compstate.parameter, nullptr);
    compsetstr(&compstate.redirect, nullptr);
    // Context precedence: parameter expansion outside math, then math or subscript, value
    // assignment, redirection, condition, and otherwise "command". For example, in "${fo" the
    // character after the '$' at pb is '{', which gives brace_parameter.
    int pb = parambeg(word, compreq.offs);
    if (pb >= 0 && compreq.inwhat != IN_MATH) {
        ctx = word[pb + 1] == '{' ? "brace_parameter" : "parameter";
    } else if (compreq.inwhat == IN_MATH) {
        if (compreq.insubscr) {
            ctx = "subscript";
            compsetstr(&compstate.parameter, compreq.varname);
        } else {
            ctx = "math";
        }
        // In math the words array is made from null, so it is empty.
        words = nullptr;
    } else if (compreq.inwhat == IN_ENV) {
        ctx = compreq.linarr ? "array_value" : "value";
        compsetstr(&compstate.parameter, compreq.varname);
        // In an array assignment, from=1 drops the first word, and CURRENT counts from the next
        // one.
        from = compreq.linarr ? 1 : 0;
    } else if (compreq.linredir) {
        ctx = "redirect";
        compsetstr(&compstate.redirect, compreq.rdstr);
    } else if (compreq.inwhat == IN_COND) {
        ctx = "condition";
    }
    compsetstr(&compstate.context, ctx);
    freearray(wordparams.words);
    if (compreq.inwhat == IN_ENV && !compreq.linarr) {
        char *one[2] = {const_cast<char *>(word), nullptr};
        wordparams.words = dupwords(one, 0);
        wordparams.current = 1;
    } else {
        wordparams.words = dupwords(words, from);
        // CURRENT is 1-based relative to from: clwpos 2 with from 1 gives 2. A negative clwpos
        // puts CURRENT one past the last word.
        wordparams.current = compreq.clwpos - from + 1;
        if (compreq.clwpos < 0)
            wordparams.current = arrlen(wordparams.words) + 1;
    }
    // Counts the redirection strings first, then copies them. The array is allocated even when
    // there are none, so it is never null after this.
    freearray(compstate.redirections);
    {
        int n = 0;
        for (LinkNode *nd = compreq.rdstrs ? firstnode(compreq.rdstrs) : nullptr; nd; nd = nextnode(nd))
            n++;
        compstate.redirections = static_cast<char **>(qalloc(sizeof(char *) * size_t(n + 1)));
        n = 0;
        for (LinkNode *nd = compreq.rdstrs ? firstnode(compreq.rdstrs) : nullptr; nd; nd = nextnode(nd))
            compstate.redirections[n++] = qtrdup(static_cast<char *>(getdata(nd)));
        compstate.redirections[n] = nullptr;
    }
    compsetstr(&compstate.quote, compreq.instring == INSTRING_SINGLE   ? "'"
                             : compreq.instring == INSTRING_DOUBLE ? "\""
                             : compreq.inbackt                     ? "`"
                                                                   : "");
    compsetstr(&compstate.quoting, compreq.instring == INSTRING_SINGLE   ? "single"
                               : compreq.instring == INSTRING_DOUBLE ? "double"
                               : compreq.inbackt                     ? "backtick"
                                                                     : "");
    // PREFIX and SUFFIX, unquoted.
    std::string w(word);
    // With COMPLETEINWORD the word is split at the cursor, so "foobar" with offs 3 gives PREFIX
    // "foo" and SUFFIX "bar". Otherwise the whole word is PREFIX. Unquoting is skipped in math.
    std::string pre = isset(COMPLETEINWORD) ? w.substr(0, size_t(compreq.offs)) : w;
    std::string suf = isset(COMPLETEINWORD) ? w.substr(size_t(compreq.offs)) : "";
    if (compreq.inwhat != IN_MATH) {
        pre = comp_unquote(pre.c_str());
        suf = comp_unquote(suf.c_str());
    }
    compsetstr(&wordparams.prefix, pre.c_str());
    compsetstr(&wordparams.suffix, suf.c_str());
    compsetstr(&wordparams.iprefix, "");
    compsetstr(&wordparams.isuffix, "");
    compsetstr(&wordparams.qiprefix, compreq.qipre ? compreq.qipre : "");
    compsetstr(&wordparams.qisuffix, compreq.qisuf ? compreq.qisuf : "");
    // "list" and "insert" as the options and the request say.
    std::string ls = compstate.uselist == USELIST_NONE   ? ""
                     : compstate.uselist == USELIST_LIST ? "list"
                     : compstate.uselist == USELIST_AUTO ? "autolist"
                                              : "ambiguous";
    // The list value is rebuilt from the numeric state in a form readback maps back unchanged. For
    // example, USELIST_AUTO with LISTPACKED gives "autolist packed".
    if (isset(LISTPACKED))
        ls += ls.empty() ? "packed" : " packed";
    if (isset(LISTROWSFIRST))
        ls += ls.empty() ? "rows" : " rows";
    compsetstr(&compstate.list, ls.c_str());
    std::string ins;
    // With no menu requested and AUTOMENU set this gives "automenu-unambiguous". A "tab " prefix
    // is added for USELINE_TAB or wouldinstab, and readback turns any "tab" back into USELINE_TAB.
    if (compstate.useline) {
        if (compreq.usemenu == USEMENU_MENU || compreq.usemenu == USEMENU_NUMBERED)
            ins = "menu";
        else if (compreq.usemenu == USEMENU_AUTO)
            ins = "automenu";
        else
            ins = isset(AUTOMENU) ? "automenu-unambiguous" : "unambiguous";
    }
    if (compstate.useline == USELINE_TAB || compreq.wouldinstab)
        ins = "tab " + ins;
    compsetstr(&compstate.insert, ins.c_str());
    compsetstr(&compstate.exact, compstate.useexact ? "accept" : "");
    compsetstr(&compstate.exact_string, "");
    compsetstr(&compstate.to_end, compstate.movetoend == TOEND_SINGLE ? "single" : "match");
    // "shown" when a kept list exists and is on screen, "yes" when it exists but is not shown, and
    // empty when there is none.
    compsetstr(&compstate.old_list, compstate.hasoldlist ? (listshown ? "shown" : "yes") : "");
    // While a menu is active, old_insert holds the rnum of the current match as a decimal string.
    if (compreq.menucmp && minfo.cur >= 0 && minfo.group) {
        char b[24];
        snprintf(b, sizeof b, "%d", minfo.group->matches[minfo.cur]->rnum);
        compsetstr(&compstate.old_insert, b);
    } else {
        compsetstr(&compstate.old_insert, "");
    }
    compsetstr(&compstate.restore, "auto");

    LinkList *args = newlinklist();
    addlinknode(args, dupstring(compreq.compfunc));
    for (char **a = compreq.cfargs; a && *a; a++)
        addlinknode(args, dupstring(*a));
    // lastval and sfcontext are saved so the status and context the user sees are the same after
    // completion.
    int64_t olv = lastval;
    int osc = sfcontext;
    // startparamscope must come before makecompparams so the special parameters are local and
    // vanish at endparamscope. readback runs after the scope is closed because it reads the C
    // fields, which outlive the parameters.
    startparamscope();
    makecompparams();
    makekedparams(0);
    sfcontext = SFC_COMPLETE;
    compstate.incompfunc_level++;
    compreq.incompfunc = 1;
    // The matches compadd adds live on the request's heap, so the
    // function gets no heap of its own: popping it would free them.
    compreq.cfret = callcompfunc(compreq.compfunc, shf, args);
    // incompfunc stays set while an outer completion function is still running, so nested calls
    // unwind correctly.
    compstate.incompfunc_level--;
    compreq.incompfunc = compstate.incompfunc_level > 0;
    sfcontext = osc;
    endparamscope();
    lastval = olv;
    (void)lst;
    (void)incmd;
    readback();
}

void resetmatches()
{
    // Drops the pointers from the previous round without freeing them here, zeroes the counters,
    // and opens a "default" group with begcmgroup, which collect_matches closes with endcmgroup.
    compstate.amatches = nullptr;
    compstate.mgroup = nullptr;
    compstate.nmatches = compstate.smatches = compstate.diffmatches = compstate.nmessages = compstate.hasallmatch = 0;
    compstate.compignored = 0;
    compstate.ainfo = hcnew<Aminfo>();
    compstate.fainfo = hcnew<Aminfo>();
    mstack = nullptr;
    begcmgroup("default", 0);
}

namespace {

// Returns 1 when an error is flagged, or when no matches and no messages were found. On success
// the new list is made permanent and stored as the last list, so a later "keep" can reuse it.
int collect_matches(const char *word, int lst, int incmd)
{
    resetmatches();
    {
        // The word up to the cursor, clamped at both ends. A negative offs gives "", offs past the
        // end gives the whole word, and "foobar" with offs 3 gives "foo".
        std::string raw(word, std::min(strlen(word), size_t(std::max(compreq.offs, 0))));
        qsfree(compstate.rawword);
        compstate.rawword = qtrdup(raw.c_str());
    }
    int ofd = -1;
    // The library function is looked up only when no completion function is set.
    std::string fn = compreq.compfunc ? std::string() : complibfunction(word, incmd);
    if (compreq.compfunc || !fn.empty()) {
        // The function, and what it runs, read nothing from the terminal.
        ofd = dup(0);
        if (ofd >= 0) {
            ofd = movefd(ofd);
            int nul = open("/dev/null", O_RDONLY);
            if (nul >= 0 && nul != 0) {
                dup2(nul, 0);
                close(nul);
            }
        }
    }
    // Three sources, tried in order: the completion function, then the library function if
    // runlibrary reports that it answered, then the compctl_make hook.
    if (compreq.compfunc) {
        run_completion_function(word, lst, incmd);
    } else if (!fn.empty() && runlibrary(fn, word, lst, incmd)) {
        // The library's function answered.
    } else {
        // The defaults: the older module's answer.
        compsetstr(&wordparams.prefix, nullptr);
        std::string w(word);
        std::string pre = isset(COMPLETEINWORD) ? w.substr(0, size_t(compreq.offs)) : w;
        std::string suf = isset(COMPLETEINWORD) ? w.substr(size_t(compreq.offs)) : "";
        compsetstr(&wordparams.prefix, comp_unquote(pre.c_str()));
        compsetstr(&wordparams.suffix, comp_unquote(suf.c_str()));
        compsetstr(&wordparams.iprefix, "");
        compsetstr(&wordparams.isuffix, "");
        // Clearing oldlist makes sure the keep path below is not taken on this route, since no
        // function could have asked for it.
        oldlist = oldins = 0;
        compstate.menuselected = 0;
        CompldatA d{const_cast<char *>(word), incmd, lst};
        runcomphook(COMPCTLMAKEHOOK, &d);
    }
    // Runs on all three routes, so the group opened by resetmatches is always closed before the
    // cleanup hook.
    endcmgroup(nullptr);
    runcomphook(COMPCTLCLEANUPHOOK, nullptr);
    if (ofd >= 0) {
        dup2(ofd, 0);
        close(ofd);
    }
    // Keep path: the stored list and its counts come back and permmatches is skipped. It returns 0
    // even if that list is empty.
    if (oldlist && compstate.hasoldlist && compstate.lastpmatches) {
        compstate.nmatches = compstate.lastpermmnum;
        compstate.pmatches = compstate.lastpmatches;
        compstate.permmnum = compstate.lastpermmnum;
        compstate.permgnum = compstate.lastpermgnum;
        compstate.validlist = 1;
        return 0;
    }
    // The previous kept list is freed, and the permanent list permmatches builds becomes the new
    // kept list.
    invalidate_list();
    freematches(compstate.lastpmatches);
    compstate.lastpmatches = nullptr;
    permmatches(1);
    compstate.lastpmatches = compstate.pmatches;
    compstate.lastpermmnum = compstate.permmnum;
    compstate.lastpermgnum = compstate.permgnum;
    compstate.hasoldlist = 1;
    if ((!compstate.nmatches && !compstate.nmessages) || errflag) {
        // Only ERRFLAG_ERROR is cleared; other bits of errflag stay set.
        errflag = errflag & ~ERRFLAG_ERROR;
        return 1;
    }
    compstate.validlist = 1;
    return 0;
}

// ---- the hooks ----

int do_completion(Hookdef *, void *data)
{
    // The "complete" hook. It sets the defaults for useline, uselist and the compstate strings
    // from the options and the request, collects the matches, then acts on what readback left. It
    // returns nonzero when completion failed.
    CompldatA *cd = static_cast<CompldatA *>(data);
    HeapGuard hg;
    MatchHeapScope mhs;
    int ret = 0;
    compqstack = dupstring(compreq.instring == INSTRING_SINGLE   ? "'"
                           : compreq.instring == INSTRING_DOUBLE ? "\""
                                                                 : "\\");
    // TAB when a tab would be inserted; otherwise insert unless only a list was asked for
    // (COMP_LIST_COMPLETE).
    compstate.useline = compreq.wouldinstab              ? USELINE_TAB
                        : cd->lst != COMP_LIST_COMPLETE ? USELINE_INSERT
                                                        : USELINE_NONE;
    compstate.useexact = isset(RECEXACT);
    // A list-only request always lists. With AUTOLIST (and not BASHAUTOLIST) the list mode is
    // ambiguous or auto, and bashlistfirst overrides all of these.
    if (!compstate.useline)
        compstate.uselist = USELIST_LIST;
    else if (isset(AUTOLIST) && !isset(BASHAUTOLIST))
        compstate.uselist = isset(LISTAMBIGUOUS) ? USELIST_AMBIGUOUS : USELIST_AUTO;
    else
        compstate.uselist = USELIST_NONE;
    if (compreq.bashlistfirst)
        compstate.uselist = USELIST_LIST;
    compstate.forcelist = compstate.onlyexpl = 0;
    compsetstr(&compstate.pattern_match, compreq.useglob ? "*" : "");
    compsetstr(&compstate.pattern_insert, "menu");
    compstate.list_max = getiparam("LISTMAX");
    bool one = !(qmod.flags & MOD_MULT) || qmod.count == 1;
    // "yes" when ALWAYSLASTPROMPT agrees with there being no count other than 1. For example, the
    // option set with a count of 3 under MOD_MULT gives "".
    compsetstr(&compstate.last_prompt, (isset(ALWAYSLASTPROMPT) && one) || (!isset(ALWAYSLASTPROMPT) && !one) ? "yes" : "");
    compstate.startauto = isset(AUTOMENU);
    compstate.movetoend = (compreq.offs == int(strlen(cd->s)) || isset(ALWAYSTOEND)) ? 2 : 1;
    // Saved so a pattern_match newly set by the function can turn on useglob below.
    std::string opm = nz(compstate.pattern_match);
    // On failure the original line and cursor are put back, the list is cleared and any menu is
    // cancelled. In TAB mode a literal tab is inserted instead.
    if (collect_matches(cd->s, cd->lst, cd->incmd)) {
        setline(compreq.origline);
        tarncs = compreq.origcs;
        clearlist = 1;
        minfo.cur = -1;
        compreq.menucmp = 0;
        if (compstate.useline == USELINE_TAB)
            return selfinsert(nullptr);
        return 1;
    }
    if (opm != nz(compstate.pattern_match) && compstate.pattern_match && *compstate.pattern_match)
        compreq.useglob = 1;
    // Branches in priority order: a named match, tab, list only, insert all, normal insertion
    // (ambiguous, single, or messages only), then nothing.
    if (compreq.usemenu == USEMENU_NUMBERED || (compstate.menuselected && compreq.usemenu)) {
        // A match was named: a menu starting there.
        if (compstate.nmatches)
            do_ambig_menu();
        ret = compstate.nmatches ? 0 : 1;
    } else if (compstate.useline == USELINE_TAB) {
        ret = selfinsert(nullptr);
    } else if (!compstate.useline && compstate.uselist) {
        setline(compreq.origline);
        tarncs = compreq.origcs;
        showinglist = SHOWLIST_ASKED;
    } else if (compstate.useline == USELINE_ALL && compstate.nmatches > 1) {
        do_allmatches(1);
        if (compstate.forcelist)
            showinglist = SHOWLIST_ASKED;
        else
            invalidate_list();
    } else if (compstate.useline) {
        if (compstate.nmatches > 1 && compstate.diffmatches) {
            ret = do_ambiguous();
            if (!showinglist && compstate.uselist && listshown && (compreq.usemenu == USEMENU_AUTO || oldlist))
                showinglist = SHOWLIST_ASKED;
        } else if (compstate.nmatches) {
            Cmgroup *g;
            Cmatch *m = matchat(0, &g);
            if (m) {
                minfo.cur = -1;
                minfo.group = nullptr;
                do_single(m);
            }
            if (compstate.forcelist)
                showinglist = SHOWLIST_ASKED;
            else
                invalidate_list();
        } else if (compstate.nmessages && compstate.forcelist) {
            showinglist = SHOWLIST_ASKED;
        }
    } else {
        invalidate_list();
        if (compstate.forcelist)
            clearlist = 1;
        setline(compreq.origline);
        tarncs = compreq.origcs;
    }
    // Final listing decision. For example, 3 distinct matches inserted as their common prefix,
    // with uselist set and no list yet shown, are listed here.
    if (!showinglist && compstate.validlist && compstate.uselist && compreq.usemenu != USEMENU_AUTO &&
        (compstate.nmatches != 1 || compstate.diffmatches) && compstate.useline != USELINE_TAB &&
        compstate.useline != USELINE_ALL && (!oldlist || !listshown)) {
        compstate.onlyexpl = ONLYEXPL_EXPL | ONLYEXPL_MESSAGES;
        showinglist = SHOWLIST_ASKED;
    }
    // Keeps the cursor within the line after insertion.
    if (tarncs > tarnll)
        tarncs = tarnll;
    return ret;
}

int before_complete(Hookdef *, void *data)
{
    // Returns 1 when it handles the key itself: it keeps cycling an active menu, or shows the
    // valid list for a list-completion request. Otherwise it records the widget and switches to an
    // automatic menu after an ambiguous try when AUTOMENU allows, then returns 0 so completion
    // runs.
    int lst = *static_cast<int *>(data);
    compstate.menuwasactive = compreq.menucmp;
    if (compreq.menucmp && lst != COMP_LIST_EXPAND && (!compreq.compwidget || compreq.compwidget == lastcompwidget)) {
        do_menucmp(lst);
        return 1;
    }
    if (compreq.menucmp && compstate.validlist && lst == COMP_LIST_COMPLETE) {
        showinglist = SHOWLIST_ASKED;
        return 1;
    }
    lastcompwidget = compreq.compwidget;
    if (isset(AUTOMENU) && compreq.lastambig && (!isset(BASHAUTOLIST) || compreq.lastambig == LASTAMBIG_LISTED))
        compreq.usemenu = USEMENU_AUTO;
    return 0;
}

int after_complete(Hookdef *, void *)
{
    // Only when a menu started during this completion, not when one was already running. A nonzero
    // hook result cancels the menu, and 2 also restores the original line and drops the list.
    if (compreq.menucmp && !compstate.menuwasactive) {
        struct {
            Cmgroup *g;
            int n, m;
        } d = {compstate.pmatches, compstate.permmnum, compstate.nmessages};
        int r = runcomphook(MENUSTARTHOOK, &d);
        if (r) {
            compreq.menucmp = 0;
            minfo.cur = -1;
            if (r == 2) {
                setline(compreq.origline);
                tarncs = compreq.origcs;
                invalidate_list();
            }
        }
    }
    return 0;
}

// read -c and -l inside a completion function: the words of the command
// being completed, or the whole line, instead of input; with -n the
// cursor's word number or position.
int compctlread(const char *name, char **args, BuiltinOptions *ops, char *reply)
{
    // With -n it reports a position: the 1-based cursor position with -l, otherwise CURRENT. -e
    // only prints, -E prints and assigns, and without either it only assigns.
    if (!compreq.incompfunc) {
        qwarnnam(name, "option valid only in functions called from completion", nullptr, 0);
        return 1;
    }
    bool print = opt_isset(ops, 'e') || opt_isset(ops, 'E');
    bool assign = !opt_isset(ops, 'e');
    if (opt_isset(ops, 'n')) {
        int64_t v = opt_isset(ops, 'l') ? int64_t(tarncs) + 1 : wordparams.current;
        if (print)
            printf("%lld\n", static_cast<long long>(v));
        if (assign)
            setiparam(reply, v);
        return 0;
    }
    char **words;
    if (opt_isset(ops, 'l')) {
        // -l takes the line up to its length, split into words with -A, otherwise as one word in a
        // static one-slot array.
        char *ln = dupstrpfx(reinterpret_cast<char *>(line), size_t(tarnll));
        if (opt_isset(ops, 'A')) {
            LinkList *l = spacesplit(ln, 0, 1, 0);
            int n = 0;
            for (LinkNode *nd = firstnode(l); nd; nd = nextnode(nd))
                n++;
            words = static_cast<char **>(qhalloc(sizeof(char *) * size_t(n + 1)));
            n = 0;
            for (LinkNode *nd = firstnode(l); nd; nd = nextnode(nd))
                words[n++] = static_cast<char *>(getdata(nd));
            words[n] = nullptr;
        } else {
            static char *one[2];
            one[0] = ln;
            one[1] = nullptr;
            words = one;
        }
    } else {
        // Without words an empty array is used, so the loops below see an immediate null.
        words = wordparams.words ? wordparams.words : static_cast<char **>(qhalloc(sizeof(char *)));
        if (!wordparams.words)
            *words = nullptr;
    }
    if (print) {
        for (char **w = words; *w; w++) {
            fputs(unmeta(*w), stdout);
            putchar(w[1] ? ' ' : '\n');
        }
        fflush(stdout);
    }
    if (!assign)
        return 0;
    if (opt_isset(ops, 'A')) {
        setaparam(reply, qarrdup(words));
        return 0;
    }
    // One word to each name, the rest joined to the last.
    const char *nm = reply;
    char **w = words;
    while (nm) {
        const char *next = *args;
        if (next)
            args++;
        if (!next && *w && w[1]) {
            setsparam(nm, sepjoin(w, nullptr, 0));
            break;
        }
        setsparam(nm, qtrdup(*w ? *w : ""));
        if (*w)
            w++;
        nm = next;
    }
    return 0;
}

// A copy of the word parameters, and freeing one.
CompWordParams dupwordparams(const CompWordParams &w)
{
    // A deep copy: every string and the words array is duplicated. The brace list follows
    // CompWordParams's member order.
    auto dup = [](const char *s) { return s ? qtrdup(s) : nullptr; };
    return {dup(w.prefix),   dup(w.suffix),   dup(w.iprefix), dup(w.isuffix),
            dup(w.qiprefix), dup(w.qisuffix), w.current,      w.words ? qarrdup(w.words) : nullptr};
}

void freewordparams(CompWordParams &w)
{
    // Frees every string and the words array, then leaves w value-initialized so it holds no freed
    // pointers.
    for (char *s : {w.prefix, w.suffix, w.iprefix, w.isuffix, w.qiprefix, w.qisuffix})
        qsfree(s);
    freearray(w.words);
    w = CompWordParams{};
}

// With compstate[restore]=auto, a function called from the completion
// function gives back the word parameters it changed when it returns, so
// helpers can move PREFIX and IPREFIX about without undoing it: it works
// on a copy while the caller's values wait.
int comp_wrapper(Eprog *prog, FuncWrap *rest, char *name)
{
    // Returns 1 without running the function unless it is called from a completion function and
    // restore is exactly "auto".
    if (!compreq.incompfunc || !compstate.restore || strcmp(compstate.restore, "auto"))
        return 1;
    // saved keeps the caller's pointers while the function works on a copy. Afterwards the copy is
    // freed and the caller's values are put back, so the function's changes to the word parameters
    // are discarded.
    CompWordParams saved = wordparams;
    wordparams = dupwordparams(saved);
    runshfunc(prog, rest, name);
    freewordparams(wordparams);
    wordparams = saved;
    return 0;
}

FuncWrap compwrapper = {nullptr, 0, comp_wrapper, nullptr};

BuiltinEntry compbuiltins[] = {
    mkbuiltin("compadd", 0, bin_compadd, 0, -1, 0, nullptr, nullptr),
    mkbuiltin("compset", 0, bin_compset, 1, 3, 0, nullptr, nullptr),
    mkbuiltin("qmanopts", 0, bin_qmanopts, 1, 1, 0, "wHa:d:A:", nullptr),
    mkbuiltin("qcompprog", 0, bin_qcompprog, 1, -1, 0, "cl", nullptr),
    mkbuiltin("qcompcmd", 0, bin_qcompcmd, 0, 0, 0, nullptr, nullptr),
    mkbuiltin("qcompfor", 0, bin_qcompfor, 0, -1, 0, "dp", nullptr),
    mkbuiltin("qcompvals", 0, bin_qcompvals, 1, -1, 0, "J:X:H:P:S:", nullptr),
    mkbuiltin("qcompspec", 0, bin_qcompspec, 0, -1, 0, nullptr, nullptr),
};

// "prefix" and "suffix" share cond_psfix and differ only in their last numeric field, 0 or 1;
// "after" and "between" share cond_range the same way.
Conddef compconds[] = {
    {nullptr, const_cast<char *>("prefix"), 0, cond_psfix, 1, 2, 0, nullptr},
    {nullptr, const_cast<char *>("suffix"), 0, cond_psfix, 1, 2, 1, nullptr},
    {nullptr, const_cast<char *>("between"), 0, cond_range, 2, 2, 1, nullptr},
    {nullptr, const_cast<char *>("after"), 0, cond_range, 1, 1, 0, nullptr},
};

struct HookFn {
    const char *name;
    Hookfn fn;
};
// The same pairs are added by boot_tarnQscomplete and removed by cleanup_tarnQscomplete.
constexpr HookFn hookfns[] = {
    {"complete", do_completion},
    {"before_complete", before_complete},
    {"after_complete", after_complete},
    {"accept_completion", accept_completion_hook},
    {"list_matches", list_matches_hook},
    {"invalidate_list", invalidate_list_hook},
    {"reverse_menu", reverse_menu_hook},
};

}  // namespace

int ilistmatches_hookdef(Hookdef *, void *) { return ilistmatches(); }

int setup_tarnQscomplete(Module *)
{
    // No menu entry is current after setup.
    minfo.cur = -1;
    minfo.group = nullptr;
    return 0;
}

int boot_tarnQscomplete(Module *m)
{
    // Registers the hook functions, hook definitions, conditions, wrapper and builtins, and
    // installs compctlread for read. It reports success only when addbuiltins returns 1.
    for (const HookFn &h : hookfns)
        addhookfunc(h.name, h.fn);
    addhookdefs("tarn/complete", comphooks, int(sizeof comphooks / sizeof *comphooks));
    listlistptr = listlist_impl;
    addconddefs("tarn/complete", compconds, int(sizeof compconds / sizeof *compconds));
    edithooks.compctlreadptr = compctlread;
    addwrapper(m, &compwrapper);
    return addbuiltins("tarn/complete", compbuiltins, int(sizeof compbuiltins / sizeof *compbuiltins)) == 1 ? 0
                                                                                                           : 1;
}

int cleanup_tarnQscomplete(Module *m)
{
    // Undoes boot_tarnQscomplete, and hands read's completion options back to
    // fallback_compctlread.
    invalidate_list();
    for (const HookFn &h : hookfns)
        deletehookfunc(h.name, h.fn);
    deletehookdefs("tarn/complete", comphooks, int(sizeof comphooks / sizeof *comphooks));
    listlistptr = nullptr;
    deleteconddefs("tarn/complete", compconds, int(sizeof compconds / sizeof *compconds));
    edithooks.compctlreadptr = fallback_compctlread;
    deletewrapper(m, &compwrapper);
    deletebuiltins("tarn/complete", compbuiltins, int(sizeof compbuiltins / sizeof *compbuiltins));
    return 0;
}

int finish_tarnQscomplete(Module *)
{
    // Frees the kept match list, the word parameters, every compstate string and the redirections
    // array, leaving their pointers null.
    freematches(compstate.lastpmatches);
    compstate.lastpmatches = compstate.pmatches = nullptr;
    freewordparams(wordparams);
    CompState &c = compstate;
    char **strs[] = {&c.context, &c.parameter, &c.redirect, &c.quote, &c.quoting, &c.restore,
                     &c.list, &c.insert, &c.exact, &c.exact_string, &c.pattern_match, &c.pattern_insert,
                     &c.last_prompt, &c.to_end, &c.old_list, &c.old_insert, &c.vared};
    for (char **s : strs)
        compsetstr(s, nullptr);
    freearray(c.redirections);
    c.redirections = nullptr;
    return 0;
}
