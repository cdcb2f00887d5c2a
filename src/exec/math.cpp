// Arithmetic evaluation: a lexer for expression text and an
// operator-precedence parser that evaluates as it parses; the let builtin.
#include "exec/exec.h"
#include "modules/module.h"

#include "params/params.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstring>
#ifndef TARN_STATIC_LINK
#include <dlfcn.h>
#endif

// lastbase is the base of the last constant read with an explicit base, or -1 when there is none;
// a top-level evaluation leaves it set for its caller. outputradix is set by [#n] and [##n].
int lastbase = -1;
// noeval counts enclosing skipped branches: while it is nonzero, values are not fetched or stored
// and functions are not called.
TARN_HOT int outputradix, noeval;

// Floating powers are the shell's only use of the maths library, and rare:
// it is loaded on first use, so that every start-up is spared loading it
// (a static build, having no loader, links it in).
static double floatpow(double x, double y)
{
#ifdef TARN_STATIC_LINK
    return pow(x, y);
#else
    static double (*powfn)(double, double);
    if (!powfn) {
        // RTLD_LOCAL keeps the library's symbols out of the global namespace; pow is then looked
        // up by name.
        void *lib = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib)
            powfn = reinterpret_cast<double (*)(double, double)>(dlsym(lib, "pow"));
        // Without the library only integral exponents work, by squaring, and other exponents give
        // NaN. Example: 2 ** -3 takes e = 3, r = 8 and returns 0.125.
        if (!powfn) {
            // No library to be had: integral exponents by squaring.
            double r = 1, b = x;
            double e = y < 0 ? -y : y;
            if (double(int64_t(e)) != e)
                return NAN;
            for (int64_t n = int64_t(e); n; n >>= 1, b *= b)
                if (n & 1)
                    r *= b;
            return y < 0 ? 1 / r : r;
        }
    }
    return powfn(x, y);
#endif
}

namespace {

// The token order is fixed: each token indexes tarnprec, cprec and kind, whose lengths the
// static_assert checks against TOKCOUNT.
enum MathTok : int {
    M_INPAR, M_OUTPAR, NOT, COMP, POSTPLUS,
    POSTMINUS, UPLUS, UMINUS, AND, XOR,
    OR, MUL, DIV, MOD, PLUS,
    MINUS, SHLEFT, SHRIGHT, LES, LEQ,
    GRE, GEQ, DEQ, NEQ, DAND,
    DOR, DXOR, QUEST, COLON, EQ,
    PLUSEQ, MINUSEQ, MULEQ, DIVEQ, MODEQ,
    ANDEQ, XOREQ, OREQ, SHLEFTEQ, SHRIGHTEQ,
    DANDEQ, DOREQ, DXOREQ, COMMA, EOI,
    PREPLUS, PREMINUS, NUM, ID, POWER,
    CID, POWEREQ, FUNC, TOKCOUNT
};

// Kind bits of the operator table.
enum : int {
    // The low two bits (mtype) give associativity, or BOOL for the short-circuit operators. OP_A2
    // marks binary arithmetic, OP_A2IR binary operators with an integer result, OP_A2IO binary
    // operators on integers only, and OP_E2 and OP_E2IO the assignment forms. OP_OPF marks a token
    // that ends an operand, after which an operator is expected.
    LR = 0, RL = 0x1, BOOL = 0x2,
    OP_A2 = 0x4, OP_A2IR = 0x8, OP_A2IO = 0x10, OP_E2 = 0x20, OP_E2IO = 0x40,
    OP_OP = 0x80, OP_OPF = 0x100,
};
inline int mtype(int x) { return x & 3; }

// A lower number binds tighter, and mathparse(pc) takes tokens whose precedence is at most pc.
// TOPPREC is above every operator, so it parses a whole expression; ARGPREC is below the comma's
// 17, so a function argument stops at a comma. EOI and ')' are far above TOPPREC, so they always
// end a level.
constexpr int TOPPREC = 18, ARGPREC = 16;

// The shell's own precedences: shifts bind tightest among the binary
// operators, then the bitwise ones, then power, multiplication, addition.
constexpr int tarnprec[] = {
    1, 137, 2, 2, 2,
    2, 2, 2, 4, 5,
    6, 8, 8, 8, 9,
    9, 3, 3, 10, 10,
    10, 10, 11, 11, 12,
    13, 13, 14, 15, 16,
    16, 16, 16, 16, 16,
    16, 16, 16, 16, 16,
    16, 16, 16, 17, 200,
    2, 2, 0, 0, 7,
    0, 16, 0,
};

// Scripts written for sh and ksh expect the C ordering: $((1+2<<3)) is 24.
constexpr int cprec[] = {
    1, 137, 2, 2, 2,
    2, 2, 2, 9, 10,
    11, 4, 4, 4, 5,
    5, 6, 6, 7, 7,
    7, 7, 8, 8, 12,
    14, 13, 15, 16, 16,
    16, 16, 16, 16, 16,
    16, 16, 16, 16, 16,
    16, 16, 16, 17, 200,
    2, 2, 0, 0, 3,
    0, 16, 0,
};

// For each token: associativity and operand rules. The operands (NUM, ID, CID, FUNC), ')' and the
// postfix operators carry OP_OPF.
constexpr int kind[] = {
    LR, LR | OP_OP | OP_OPF, RL, RL, RL | OP_OP | OP_OPF,
    RL | OP_OP | OP_OPF, RL, RL, LR | OP_A2IO, LR | OP_A2IO,
    LR | OP_A2IO, LR | OP_A2, LR | OP_A2, LR | OP_A2IO, LR | OP_A2,
    LR | OP_A2, LR | OP_A2IO, LR | OP_A2IO, LR | OP_A2IR, LR | OP_A2IR,
    LR | OP_A2IR, LR | OP_A2IR, LR | OP_A2IR, LR | OP_A2IR, BOOL | OP_A2IO,
    BOOL | OP_A2IO, LR | OP_A2IO, RL | OP_OP, RL | OP_OP, RL | OP_E2,
    RL | OP_E2, RL | OP_E2, RL | OP_E2, RL | OP_E2, RL | OP_E2IO,
    RL | OP_E2IO, RL | OP_E2IO, RL | OP_E2IO, RL | OP_E2IO, RL | OP_E2IO,
    BOOL | OP_E2IO, BOOL | OP_E2IO, RL | OP_A2IO, RL | OP_A2, RL | OP_OP,
    RL, RL, LR | OP_OPF, LR | OP_OPF, RL | OP_A2,
    LR | OP_OPF, RL | OP_E2, LR | OP_OPF,
};
static_assert(sizeof tarnprec / sizeof *tarnprec == TOKCOUNT && sizeof cprec / sizeof *cprec == TOKCOUNT &&
              sizeof kind / sizeof *kind == TOKCOUNT);

constexpr int MN_UNSET = 0;  // an identifier whose value is not fetched yet
// At most 100 values may be pending at once; push reports overflow when a 101st is pushed.
constexpr int STACKSZ = 100;
// The cap on nested mathevall calls, checked on entry.
constexpr int MAX_MLEVEL = 256;
// Nesting of parentheses and unary operators over all levels; beyond it
// the expression is refused before the C stack runs out.
constexpr int MAX_PARSEDEPTH = 4000;

// lval names the parameter a value came from, so assignments and increments can store back and the
// read can wait until it is needed; a computed value has a null lval.
struct MathValue {
    char *lval;
    mnumber val;
};

// The evaluator's state; one set per nested evaluation.
struct MathState {
    // The precedence table, chosen per evaluation by emulation mode.
    const int *prec;
    MathValue *stack;
    // The index of the top value, -1 when the stack is empty.
    int sp;
    char *ptr;
    // Nonzero when an operand is expected next. The lexer uses it to tell prefix from postfix ++,
    // unary from binary -, and $? from the ternary ?.
    int unary;
    int mtok;
    // yyval holds a NUM token's value; yylval holds an identifier or call text.
    mnumber yyval;
    char *yylval;
    char *tokstart;  // where the current token began, for messages
};

// A single global state, saved and restored around each mathevall so that a nested evaluation does
// not disturb an outer one.
TARN_HOT MathState ms;
// parsedepth counts the active mathparse frames across all levels.
TARN_HOT int mlevel, parsedepth;
TARN_HOT int lastendtok;  // the token an evaluation stopped at

mnumber zero() { return mnint(0); }

void mathparse(int pc);

// Digits in base (2..36), letters in either case; base 0: C prefixes.
int64_t qstrtol(char *s, char **end, int base)
{
    // Base 0 follows C: 0x means hex, a leading 0 octal, anything else decimal. Reading stops at
    // the first character that is not a digit of the base, with end pointing at it. There is no
    // overflow check; the value wraps as unsigned. Example: "19" in base 8 gives 1, with end at
    // '9'.
    if (!base) {
        if (*s == '0' && (s[1] == 'x' || s[1] == 'X'))
            base = 16, s += 2;
        else if (*s == '0')
            base = 8;
        else
            base = 10;
    }
    uint64_t r = 0;
    for (;; s++) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (*s >= 'a' && *s <= 'z')
            d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'Z')
            d = *s - 'A' + 10;
        else
            break;
        if (d >= base)
            break;
        r = r * unsigned(base) + unsigned(d);
    }
    *end = s;
    return int64_t(r);
}

// One character of a key string: plain, ^X, or a backslash escape.
int keychar(char **pp)
{
    char *p = *pp;
    int c;
    // ^ followed by a character gives its low five bits, and ^? gives 0x7f; for example, ^A gives
    // 1.
    if (*p == '^' && p[1]) {
        c = p[1] == '?' ? 0x7f : (static_cast<unsigned char>(p[1]) & 0x1f);
        p += 2;
    } else if (*p == '\\' && p[1]) {
        p++;
        switch (*p) {
        case 'a': c = 7; p++; break;
        case 'b': c = 8; p++; break;
        case 'e': case 'E': c = 27; p++; break;
        case 'f': c = 12; p++; break;
        case 'n': c = 10; p++; break;
        case 'r': c = 13; p++; break;
        case 't': c = 9; p++; break;
        case 'v': c = 11; p++; break;
        // \x takes up to two hex digits, and an octal escape up to three digits.
        case 'x': {
            p++;
            c = 0;
            for (int i = 0; i < 2 && isxdigit(static_cast<unsigned char>(*p)); i++, p++)
                c = c * 16 + (isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10));
            break;
        }
        // \C-x and \M-x read one more key character recursively, so \M-\C-a works. C keeps the low
        // five bits and M sets the high bit. Without the dash, the letter stands for itself.
        case 'C':
        case 'M':
            if (p[1] == '-' && p[2]) {
                bool meta = *p == 'M';
                p += 2;
                *pp = p;
                c = keychar(pp);
                return meta ? (c | 0x80) : (c & 0x1f);
            }
            c = static_cast<unsigned char>(*p++);
            break;
        default:
            if (*p >= '0' && *p <= '7') {
                c = 0;
                for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; i++, p++)
                    c = c * 8 + (*p - '0');
            } else {
                // Any other escaped character, and any unescaped one, is read by metachar.
                const char *q = p;
                c = metachar(q);
                p = const_cast<char *>(q);
            }
            break;
        }
    } else {
        const char *q = p;
        c = metachar(q);
        p = const_cast<char *>(q);
    }
    *pp = p;
    return c;
}

// Reads one token from ms.ptr, advancing it; NUM and identifier tokens leave their value in yyval
// or yylval. Blanks and an output-radix setting produce no token, so the loop goes round again,
// and cct is cleared on each new round.
int zzlex()
{
    char *&ptr = ms.ptr;
    int cct = 0;
    ms.yyval.type = MN_INTEGER;
    for (;; cct = 0) {
        switch (*ptr++) {
        case '+':
            if (*ptr == '+') {
                ptr++;
                // Whether an operand is expected decides the reading: `++x` is a pre-increment and
                // `x++` a post-increment; likewise + and - are either unary or binary.
                return ms.unary ? PREPLUS : POSTPLUS;
            }
            if (*ptr == '=') {
                ptr++;
                return PLUSEQ;
            }
            return ms.unary ? UPLUS : PLUS;
        case '-':
            if (*ptr == '-') {
                ptr++;
                return ms.unary ? PREMINUS : POSTMINUS;
            }
            if (*ptr == '=') {
                ptr++;
                return MINUSEQ;
            }
            return ms.unary ? UMINUS : MINUS;
        case '(':
            return M_INPAR;
        case ')':
            return M_OUTPAR;
        case '!':
            if (*ptr == '=') {
                ptr++;
                return NEQ;
            }
            return NOT;
        case '~':
            return COMP;
        case '&':
            if (*ptr == '&') {
                if (*++ptr == '=') {
                    ptr++;
                    return DANDEQ;
                }
                return DAND;
            }
            if (*ptr == '=') {
                ptr++;
                return ANDEQ;
            }
            return AND;
        case '|':
            if (*ptr == '|') {
                if (*++ptr == '=') {
                    ptr++;
                    return DOREQ;
                }
                return DOR;
            }
            if (*ptr == '=') {
                ptr++;
                return OREQ;
            }
            return OR;
        case '^':
            if (*ptr == '^') {
                if (*++ptr == '=') {
                    ptr++;
                    return DXOREQ;
                }
                return DXOR;
            }
            if (*ptr == '=') {
                ptr++;
                return XOREQ;
            }
            return XOR;
        case '*':
            if (*ptr == '*') {
                if (*++ptr == '=') {
                    ptr++;
                    return POWEREQ;
                }
                return POWER;
            }
            if (*ptr == '=') {
                ptr++;
                return MULEQ;
            }
            return MUL;
        case '/':
            if (*ptr == '=') {
                ptr++;
                return DIVEQ;
            }
            return DIV;
        case '%':
            if (*ptr == '=') {
                ptr++;
                return MODEQ;
            }
            return MOD;
        case '<':
            if (*ptr == '<') {
                if (*++ptr == '=') {
                    ptr++;
                    return SHLEFTEQ;
                }
                return SHLEFT;
            }
            if (*ptr == '=') {
                ptr++;
                return LEQ;
            }
            return LES;
        case '>':
            if (*ptr == '>') {
                if (*++ptr == '=') {
                    ptr++;
                    return SHRIGHTEQ;
                }
                return SHRIGHT;
            }
            if (*ptr == '=') {
                ptr++;
                return GEQ;
            }
            return GRE;
        case '=':
            if (*ptr == '=') {
                ptr++;
                return DEQ;
            }
            return EQ;
        case '?':
            // In operand position, ? stands for the last command status.
            if (ms.unary) {
                ms.yyval.u.l = lastval;
                return NUM;
            }
            return QUEST;
        case ':':
            return COLON;
        case ',':
            return COMMA;
        case '\0':
            // The pointer is left on the terminator, so further calls keep returning EOI.
            ptr--;
            return EOI;
        case '[': {
            // [n]digits reads a constant in base n (2 to 36) and records n in lastbase: [16]ff
            // gives 255. [#n] sets the output radix to n and [##n] sets it to -n; these yield no
            // token, and the scan continues.
            if (idigit(*ptr)) {
                int n = int(qstrtol(ptr, &ptr, 10));
                if (*ptr != ']' || !idigit(*++ptr) || n < 2 || n > 36) {
                    qerr("bad base syntax", nullptr, 0);
                    return EOI;
                }
                ms.yyval.u.l = qstrtol(ptr, &ptr, lastbase = n);
                return NUM;
            }
            int n = 1;
            if (*ptr == '#') {
                if (*++ptr == '#') {
                    n = -1;
                    ptr++;
                }
                if (idigit(*ptr)) {
                    int r = int(qstrtol(ptr, &ptr, 10));
                    if (*ptr == ']' && r >= 2 && r <= 36) {
                        outputradix = n * r;
                        ptr++;
                        break;
                    }
                }
            }
            qerr("bad output radix", nullptr, 0);
            return EOI;
        }
        case ' ':
        case '\t':
        case '\n':
            break;
        case '0':
            // 0x or 0X starts a hex constant.
            if (*ptr == 'x' || *ptr == 'X') {
                ms.yyval.u.l = qstrtol(++ptr, &ptr, lastbase = 16);
                return NUM;
            }
            [[fallthrough]];
        default:
            // A digit run followed by '.', 'e' or 'E' is a float. It is read by strtod under the
            // POSIX locale, so '.' is the decimal point whatever the user's locale, and the old
            // locale is then restored. A constant strtod cannot read, or one followed by another
            // '.', is refused.
            if (idigit(*--ptr) || *ptr == '.') {
                char *nptr = ptr;
                while (idigit(*nptr))
                    nptr++;
                if (*nptr == '.' || *nptr == 'e' || *nptr == 'E') {
                    ms.yyval.type = MN_FLOAT;
                    char *old = setlocale(LC_NUMERIC, nullptr);
                    char *saved = old ? dupstring(old) : nullptr;
                    setlocale(LC_NUMERIC, "POSIX");
                    ms.yyval.u.d = strtod(ptr, &nptr);
                    if (saved)
                        setlocale(LC_NUMERIC, saved);
                    if (ptr == nptr || *nptr == '.') {
                        qerr("bad floating point constant", nullptr, 0);
                        return EOI;
                    }
                    ptr = nptr;
                } else if (*ptr == '0' && isset(OCTALZEROES) && !strchr(ptr, '.')) {
                    lastbase = 8;
                    ms.yyval.u.l = qstrtol(ptr, &ptr, 8);
                } else {
                    ms.yyval.u.l = qstrtol(ptr, &ptr, 10);
                    // n#digits reads the digits in base n: 2#101 gives 5.
                    if (*ptr == '#') {
                        int base = int(ms.yyval.u.l);
                        if (base < 2 || base > 36) {
                            qerr("bad base syntax", nullptr, 0);
                            return EOI;
                        }
                        ptr++;
                        ms.yyval.u.l = qstrtol(ptr, &ptr, lastbase = base);
                    }
                }
                return NUM;
            }
            if (*ptr == '#') {
                if (*++ptr == '\\' || *ptr == '#') {
                    ptr++;
                    if (!*ptr) {
                        qerr("bad math expression: illegal character: %c", nullptr, '#');
                        return EOI;
                    }
                    ms.yyval.u.l = keychar(&ptr);
                    return NUM;
                }
                cct = 1;
            }
            if (iident(*ptr)) {
                bool func = false;
                char *p = ptr;
                while (iident(*++ptr))
                    ;
                // A name followed by [ takes in its subscript, and a name followed by ( (but not
                // after #) becomes a function call. The scan counts nesting of that bracket and
                // steps over backslash-escaped characters, so the token text runs from the name
                // through the closing bracket.
                if (*ptr == '[' || (!cct && *ptr == '(')) {
                    char open = *ptr, close = open == '[' ? ']' : ')';
                    func = open == '(';
                    int l = 1;
                    for (ptr++; *ptr && l; ptr++) {
                        if (*ptr == '\\' && ptr[1]) {
                            ptr++;
                            continue;
                        }
                        if (*ptr == open)
                            l++;
                        else if (*ptr == close)
                            l--;
                    }
                }
                ms.yylval = dupstrpfx(p, size_t(ptr - p));
                return func ? FUNC : cct ? CID : ID;
            }
            if (cct) {
                ms.yyval.u.l = arrlen(pparams);
                return NUM;
            }
            {
                const char *q = ptr;
                int c = metachar(q);
                qerr("bad math expression: illegal character: %c", nullptr, c);
            }
            return EOI;
        }
    }
}

void push(mnumber val, char *lval)
{
    // On overflow the error is reported and the value is dropped.
    if (ms.sp == STACKSZ - 1) {
        qerr("stack overflow", nullptr, 0);
        return;
    }
    ms.sp++;
    ms.stack[ms.sp].val = val;
    ms.stack[ms.sp].lval = lval;
}

mnumber getmathparam(MathValue *mv)
{
    // A value without a name reads as 0.
    if (!mv->lval)
        return zero();
    // As sh, set -u covers a name read in arithmetic too.
    if (unset(UNSET) && emulating(EMULATE_SH) && !noeval && isident(mv->lval) && !strchr(mv->lval, '[')) {
        Param *pm = static_cast<Param *>(paramtab->getnode(paramtab, mv->lval));
        if (!pm || (pm->flags & PF_UNSET)) {
            qerr("%s: parameter not set", mv->lval, 0);
            return zero();
        }
    }
    mnumber r = getnparam(mv->lval);
    return r;
}

mnumber pop(int noget)
{
    if (ms.sp < 0) {
        qerr("bad math expression: stack empty", nullptr, 0);
        return zero();
    }
    MathValue *mv = &ms.stack[ms.sp--];
    // Values pushed unfetched are read on pop unless noget is set, as it is for the left side of
    // =, whose old value is never needed.
    if (mv->val.type == MN_UNSET && !noget)
        mv->val = getmathparam(mv);
    return mv->val;
}

mnumber setmathvar(MathValue *mvp, mnumber v)
{
    if (!mvp->lval) {
        qerr("lvalue required", nullptr, 0);
        return zero();
    }
    // In a skipped branch the variable is left untouched, though the value still flows on.
    if (noeval)
        return v;
    untokenize(mvp->lval);
    setnparam(mvp->lval, v);
    return v;
}

bool notzero(mnumber a)
{
    // Reports division by zero when the divisor is 0 or 0.0, and returns false.
    if (a.type == MN_INTEGER ? a.u.l == 0 : a.u.d == 0.0) {
        qerr("division by zero", nullptr, 0);
        return false;
    }
    return true;
}

void op(int what)
{
    // Applies one operator to the value stack and pushes the result.
    if (errflag)
        return;
    if (ms.sp < 0) {
        qerr("bad math expression: stack empty", nullptr, 0);
        return;
    }
    int tp = kind[what];
    if (tp & (OP_A2 | OP_A2IR | OP_A2IO | OP_E2 | OP_E2IO)) {
        if (ms.sp < 1) {
            qerr("bad math expression: stack empty", nullptr, 0);
            return;
        }
        mnumber b = pop(0);
        mnumber a = pop(what == EQ);
        if (errflag)
            return;
        // Bitwise, shift, logical and ^^ operators, and their assignments, truncate float operands
        // to integers. Other binary operators turn both operands to float when their types differ.
        // The comma keeps each operand's type, and = does not convert an unfetched left side.
        if (tp & (OP_A2IO | OP_E2IO)) {
            if (a.type == MN_FLOAT)
                a = mnint(float2int(a.u.d));
            if (b.type == MN_FLOAT)
                b = mnint(float2int(b.u.d));
        } else if (a.type != b.type && what != COMMA && (a.type != MN_UNSET || what != EQ)) {
            if (a.type == MN_INTEGER)
                a = mnfloat(double(a.u.l));
            if (b.type == MN_INTEGER)
                b = mnfloat(double(b.u.l));
        }
        mnumber c;
        // Skipped branches compute nothing, so `0 && 1/0` raises no error.
        if (noeval) {
            c = zero();
        } else {
            // Comparisons always give integers; other results take the left operand's type after
            // the conversions above.
            c.type = (tp & OP_A2IR) ? MN_INTEGER : a.type;
            bool fl = a.type == MN_FLOAT;
            switch (what) {
            case AND:
            case ANDEQ:
                c.u.l = a.u.l & b.u.l;
                break;
            case XOR:
            case XOREQ:
                c.u.l = a.u.l ^ b.u.l;
                break;
            case OR:
            case OREQ:
                c.u.l = a.u.l | b.u.l;
                break;
            case MUL:
            case MULEQ:
                // Integer +, - and * work in unsigned arithmetic, so overflow wraps: INT64_MAX + 1
                // gives INT64_MIN.
                if (c.type == MN_FLOAT)
                    c.u.d = a.u.d * b.u.d;
                else
                    c.u.l = int64_t(uint64_t(a.u.l) * uint64_t(b.u.l));
                break;
            case DIV:
            case DIVEQ:
                if (!notzero(b))
                    return;
                if (c.type == MN_FLOAT)
                    c.u.d = a.u.d / b.u.d;
                else if (b.u.l == -1)
                    c.u.l = int64_t(uint64_t(0) - uint64_t(a.u.l));  // INT64_MIN / -1 would trap
                else
                    c.u.l = a.u.l / b.u.l;
                break;
            case MOD:
            case MODEQ:
                if (!notzero(b))
                    return;
                // x % -1 is given as 0 directly, without computing the %.
                c.u.l = b.u.l == -1 ? 0 : a.u.l % b.u.l;
                break;
            case PLUS:
            case PLUSEQ:
                if (c.type == MN_FLOAT)
                    c.u.d = a.u.d + b.u.d;
                else
                    c.u.l = int64_t(uint64_t(a.u.l) + uint64_t(b.u.l));
                break;
            case MINUS:
            case MINUSEQ:
                if (c.type == MN_FLOAT)
                    c.u.d = a.u.d - b.u.d;
                else
                    c.u.l = int64_t(uint64_t(a.u.l) - uint64_t(b.u.l));
                break;
            case SHLEFT:
            case SHLEFTEQ:
                // Shift counts outside 0..63 give 0 for left shifts and the sign fill for right
                // shifts: 1 << 64 is 0, and -8 >> 70 is -1.
                c.u.l = (b.u.l < 0 || b.u.l > 63) ? 0 : int64_t(uint64_t(a.u.l) << b.u.l);
                break;
            case SHRIGHT:
            case SHRIGHTEQ:
                c.u.l = (b.u.l < 0 || b.u.l > 63) ? (a.u.l < 0 ? -1 : 0) : a.u.l >> b.u.l;
                break;
            case LES:
                c.u.l = fl ? a.u.d < b.u.d : a.u.l < b.u.l;
                break;
            case LEQ:
                c.u.l = fl ? a.u.d <= b.u.d : a.u.l <= b.u.l;
                break;
            case GRE:
                c.u.l = fl ? a.u.d > b.u.d : a.u.l > b.u.l;
                break;
            case GEQ:
                c.u.l = fl ? a.u.d >= b.u.d : a.u.l >= b.u.l;
                break;
            case DEQ:
                c.u.l = fl ? a.u.d == b.u.d : a.u.l == b.u.l;
                break;
            case NEQ:
                c.u.l = fl ? a.u.d != b.u.d : a.u.l != b.u.l;
                break;
            case DAND:
            case DANDEQ:
                c.u.l = a.u.l && b.u.l;
                break;
            case DOR:
            case DOREQ:
                c.u.l = a.u.l || b.u.l;
                break;
            case DXOR:
            case DXOREQ:
                c.u.l = (a.u.l && !b.u.l) || (!a.u.l && b.u.l);
                break;
            case COMMA:
            case EQ:
                c = b;
                break;
            case POWER:
            case POWEREQ:
                // An integer base with a negative exponent switches to float: 2 ** -1 gives 0.5.
                if (c.type == MN_INTEGER && b.u.l < 0) {
                    a = mnfloat(double(a.u.l));
                    b = mnfloat(double(b.u.l));
                    c.type = MN_FLOAT;
                }
                if (c.type == MN_INTEGER) {
                    // Square and multiply: a huge exponent must not spin.
                    uint64_t r = 1, base = uint64_t(a.u.l);
                    // Example 3 ** 5: e=5 sets r=3 and squares base to 9; e=2 squares base to 81;
                    // e=1 gives r=243. Products wrap like those of the other integer operators.
                    for (int64_t e = b.u.l; e > 0; e >>= 1) {
                        if (e & 1)
                            r *= base;
                        base *= base;
                    }
                    c.u.l = int64_t(r);
                } else {
                    // For floats, 0 raised to a non-positive power is reported as division by
                    // zero, and a negative base needs an integral exponent.
                    if (b.u.d <= 0 && !notzero(a))
                        return;
                    if (a.u.d < 0 && double(float2int(b.u.d)) != b.u.d) {
                        qerr("imaginary power", nullptr, 0);
                        return;
                    }
                    c.u.d = floatpow(a.u.d, b.u.d);
                }
                break;
            default:
                qerr("out of integers", nullptr, 0);
                return;
            }
        }
        // ^^= stores its result like the other compound assignments.
        if ((tp & (OP_E2 | OP_E2IO)) || what == DXOREQ) {
            MathValue *mvp = &ms.stack[ms.sp + 1];
            push(setmathvar(mvp, c), mvp->lval);
        } else {
            push(c, nullptr);
        }
        return;
    }

    // Unary operators act in place on the top value, fetching it first.
    MathValue *top = &ms.stack[ms.sp];
    if (top->val.type == MN_UNSET)
        top->val = getmathparam(top);
    mnumber *v = &top->val;
    switch (what) {
    case NOT:
        *v = mnint(v->type == MN_FLOAT ? v->u.d == 0.0 : !v->u.l);
        // Clearing lval makes the result a plain value, so it cannot be assigned to.
        top->lval = nullptr;
        break;
    case COMP:
        *v = mnint(~(v->type == MN_FLOAT ? float2int(v->u.d) : v->u.l));
        top->lval = nullptr;
        break;
    case POSTPLUS:
    case POSTMINUS: {
        // The post forms store the changed value but leave the old one on the stack: with x=5, x++
        // yields 5 and x becomes 6. The pre forms below change the stack value too.
        mnumber a = *v;
        int d = what == POSTPLUS ? 1 : -1;
        if (a.type == MN_FLOAT)
            a.u.d += d;
        else
            a.u.l = int64_t(uint64_t(a.u.l) + uint64_t(float2int(d)));
        setmathvar(top, a);
        top->lval = nullptr;
        break;
    }
    case UPLUS:
        top->lval = nullptr;
        break;
    case UMINUS:
        if (v->type == MN_FLOAT)
            v->u.d = -v->u.d;
        else
            v->u.l = int64_t(uint64_t(0) - uint64_t(v->u.l));
        top->lval = nullptr;
        break;
    case QUEST: {
        // ?: is reduced here from three values: the condition, the then-value and the else-value.
        if (ms.sp < 2) {
            qerr("bad math expression: stack empty", nullptr, 0);
            return;
        }
        mnumber c = pop(0), b = pop(0), a = pop(0);
        if (errflag)
            return;
        bool t = a.type == MN_FLOAT ? a.u.d != 0.0 : a.u.l != 0;
        push(t ? b : c, nullptr);
        break;
    }
    // A colon reaching op means it had no matching ?.
    case COLON:
        qerr("':' without '?'", nullptr, 0);
        break;
    case PREPLUS:
    case PREMINUS: {
        int d = what == PREPLUS ? 1 : -1;
        if (v->type == MN_FLOAT)
            v->u.d += d;
        else
            v->u.l = int64_t(uint64_t(v->u.l) + uint64_t(float2int(d)));
        setmathvar(top, *v);
        top->lval = nullptr;
        break;
    }
    default:
        qerr("out of integers", nullptr, 0);
        break;
    }
}

// && and || decide here whether their right side is evaluated.
void bop(int tk)
{
    // Leaves the left operand on the stack, and the caller restores noeval after the right side.
    // Example: in `0 && (x = 1)`, noeval rises and the assignment is skipped.
    if (ms.sp < 0)
        return;
    MathValue *top = &ms.stack[ms.sp];
    if (top->val.type == MN_UNSET)
        top->val = getmathparam(top);
    bool tst = top->val.type == MN_FLOAT ? top->val.u.d != 0.0 : top->val.u.l != 0;
    // && skips its right side when the left is false, and || when it is true.
    if ((tk == DAND || tk == DANDEQ) ? !tst : tst)
        noeval++;
}

void checkunary(int tok, char *mptr)
{
    // A binary or OP_OP token needs an operand before it; when it comes where an operand is
    // expected, "operand expected" is reported. Any other token needs an operand position; when it
    // comes after a complete operand, "operator expected" is reported. The message shows up to 10
    // characters from the token, with "..." when cut, and only while no error is pending.
    int tp = kind[tok];
    int err = 0;
    if (tp & (OP_A2 | OP_A2IR | OP_A2IO | OP_E2 | OP_E2IO | OP_OP)) {
        if (ms.unary)
            err = 1;
    } else if (!ms.unary) {
        err = 2;
    }
    if (err && !errflag) {
        while (inblank(*mptr))
            mptr++;
        int len = qtrlen(mptr);
        bool over = len > 10;
        if (over)
            len = 10;
        char fmt[80];
        snprintf(fmt, sizeof fmt, "bad math expression: %s expected at `%%l%s'", err == 2 ? "operator" : "operand",
                 over ? "..." : "");
        qerr(fmt, mptr, len);
    }
    // Whatever the error, the expected position is updated from the token's OP_OPF bit.
    ms.unary = !(tp & OP_OPF);
}

mnumber callmathfunc(char *text)
{
    // FUNC text has the form name(args): the copy is split at the first '(' and a closing ')' is
    // dropped.
    char *name = dupstring(text);
    char *a = strchr(name, '(');
    *a++ = '\0';
    size_t al = strlen(a);
    if (al && a[al - 1] == ')')
        a[al - 1] = '\0';
    MathFunc *f = getmathfunc(name, 1);
    if (!f) {
        qerr("unknown function: %s", name, 0);
        return zero();
    }
    // String functions get the raw argument text. The others get each argument evaluated by
    // mathevalarg, which stops at a comma, stored in an array that doubles from 8 slots.
    if (f->flags & MFF_STR)
        return noeval ? zero() : f->sfunc(name, a, f->funcid);
    int argc = 0, cap = 8;
    mnumber *argv = qhnew<mnumber>(size_t(cap));
    while (iblank(*a))
        a++;
    while (*a && !errflag) {
        if (argc == cap) {
            argv = static_cast<mnumber *>(hrealloc(argv, sizeof(mnumber) * size_t(cap), sizeof(mnumber) * size_t(cap * 2)));
            cap *= 2;
        }
        argv[argc++] = mathevalarg(a, &a);
        if (*a)
            a++;
    }
    if (errflag)
        return zero();
    // A negative maxargs means there is no upper limit.
    if (argc < f->minargs || (f->maxargs >= 0 && argc > f->maxargs)) {
        qerr("wrong number of arguments: %s", text, 0);
        return zero();
    }
    // In a skipped branch the function is not called and gives 0.
    return noeval ? zero() : f->nfunc(name, argc, argv, f->funcid);
}

// Precedence climbing that evaluates as it goes: pc is the loosest precedence this call may
// consume. Operands have precedence 0 and are always taken; a binary operator recurses for its
// right side and is then applied by op. On return, ms.mtok holds the first token not consumed.
void mathparse(int pc)
{
    if (errflag)
        return;
    if (++parsedepth > MAX_PARSEDEPTH) {
        qerr("stack overflow", nullptr, 0);
        parsedepth--;
        return;
    }
    char *optr = ms.tokstart = ms.ptr;
    ms.mtok = zzlex();
    // An empty top-level expression pushes nothing.
    if (pc == TOPPREC && ms.mtok == EOI) {
        parsedepth--;
        return;
    }
    checkunary(ms.mtok, optr);
    while (!errflag && ms.prec[ms.mtok] <= pc) {
        switch (ms.mtok) {
        case NUM:
            push(ms.yyval, nullptr);
            break;
        case ID: {
            mnumber u;
            u.type = MN_UNSET;
            u.u.l = 0;
            push(noeval ? zero() : u, ms.yylval);
            break;
        }
        case CID: {
            mnumber c = zero();
            if (!noeval) {
                char *s = getsparam(ms.yylval);
                if (s && *s) {
                    const char *q = s;
                    c.u.l = metachar(q);
                }
            }
            push(c, nullptr);
            break;
        }
        case FUNC:
            push(callmathfunc(ms.yylval), nullptr);
            break;
        case M_INPAR:
            // A parenthesised part is a full expression and must end at ')'.
            mathparse(TOPPREC);
            if (ms.mtok != M_OUTPAR) {
                if (!errflag)
                    qerr("')' expected", nullptr, 0);
                parsedepth--;
                return;
            }
            break;
        case QUEST: {
            if (ms.sp < 0) {
                qerr("bad math expression: stack empty", nullptr, 0);
                parsedepth--;
                return;
            }
            // The condition's truth decides which branch is parsed with noeval raised. The
            // then-branch is parsed one level below COLON, so it stops at ':'. The else-branch is
            // parsed at QUEST's own level, so a nested ?: inside it binds to the right.
            MathValue *top = &ms.stack[ms.sp];
            if (top->val.type == MN_UNSET)
                top->val = getmathparam(top);
            bool q = top->val.type == MN_FLOAT ? top->val.u.d != 0.0 : top->val.u.l != 0;
            if (!q)
                noeval++;
            mathparse(ms.prec[COLON] - 1);
            if (!q)
                noeval--;
            if (ms.mtok != COLON) {
                if (!errflag)
                    qerr("':' expected", nullptr, 0);
                parsedepth--;
                return;
            }
            if (q)
                noeval++;
            mathparse(ms.prec[QUEST]);
            if (q)
                noeval--;
            op(QUEST);
            continue;
        }
        default: {
            int otok = ms.mtok, onoeval = noeval;
            if (mtype(kind[otok]) == BOOL)
                bop(otok);
            // A left-associative operator parses its right side one level tighter, so an equal
            // operator stops it; a right-associative one allows its own level. Example 8-3-2: the
            // right side of the first - stops at the second -, giving 5, and the loop then applies
            // 5-2 = 3. With a=b=1, the inner call takes b=1 first.
            mathparse(ms.prec[otok] - (mtype(kind[otok]) != RL));
            noeval = onoeval;
            op(otok);
            // continue skips the lexing below, since the recursive call left the next token in
            // ms.mtok.
            continue;
        }
        }
        optr = ms.tokstart = ms.ptr;
        ms.mtok = zzlex();
        checkunary(ms.mtok, optr);
    }
    parsedepth--;
}

mnumber mathevall(char *s, int prec, char **ep)
{
    // Beyond MAX_MLEVEL nesting, the whole text counts as consumed and 0 is returned.
    if (mlevel >= MAX_MLEVEL) {
        qerr("math recursion limit exceeded", nullptr, 0);
        *ep = s + strlen(s);
        return zero();
    }
    // The outer state is saved, and each level gets its own value stack on the C stack.
    MathState saved = ms;
    int savedlastbase = lastbase, savednoeval = noeval;
    bool nested = mlevel++ > 0;
    MathValue stack[STACKSZ];
    // The table is chosen per evaluation: in the shell's own order, 1+2<<3 is 1+(2<<3) = 17.
    ms.prec = emulating(EMULATE_SH | EMULATE_KSH) ? cprec : tarnprec;
    ms.stack = stack;
    ms.sp = -1;
    ms.ptr = s;
    ms.unary = 1;
    ms.mtok = EOI;
    ms.yylval = nullptr;
    lastbase = -1;
    // stack[0] starts as 0 and, once operators have reduced the pushed values, holds the result;
    // an expression that is only a name is fetched below.
    stack[0].val = zero();
    stack[0].lval = nullptr;
    mathparse(prec);
    *ep = ms.ptr;
    lastendtok = ms.mtok;
    // At top level, any token left over is an error.
    if (prec == TOPPREC && !errflag && ms.mtok != EOI) {
        // Something is left that no operator took, such as a stray ")".
        char *rest = ms.tokstart;
        while (inblank(*rest))
            rest++;
        int len = qtrlen(rest);
        bool over = len > 10;
        char fmt[80];
        snprintf(fmt, sizeof fmt, "bad math expression: %s expected at `%%l%s'", "operator", over ? "..." : "");
        qerr(fmt, rest, over ? 10 : len);
    }
    mnumber ret = zero();
    if (!errflag && ms.sp >= 0) {
        ret = stack[0].val;
        if (ret.type == MN_UNSET)
            ret = getmathparam(&stack[0]);
        if (ret.type == MN_UNSET)
            ret = zero();
    }
    if (errflag)
        ret = zero();
    // A top-level call keeps the lastbase of this evaluation for its caller; nested calls put back
    // the outer values of lastbase and noeval.
    int lb = lastbase;
    ms = saved;
    --mlevel;
    if (nested) {
        lastbase = savedlastbase;
        noeval = savednoeval;
    } else {
        lastbase = lb;
    }
    return ret;
}

}  // namespace

// True while any arithmetic evaluation is under way.
bool inmatheval() { return mlevel > 0; }

// A plain decimal integer is the commonest operand of all (`[ $i -lt 10 ]`,
// numeric parameters); it is read without the expression parser.  Leading
// zeros go the long way, since `octalzeroes` may give them a meaning.
static bool plaindecimal(const char *s, int64_t *val)
{
    while (inblank(*s))
        s++;
    bool neg = *s == '-';
    if (neg)
        s++;
    const char *d = s;
    int64_t v = 0;
    // At most 18 digits are taken, so v cannot overflow; a longer number leaves digits unread and
    // falls to the full parser. A sign without digits, leading zeros as in "007", or anything
    // other than trailing blanks also falls back, while "0" alone is accepted. Example: " -42 "
    // gives -42.
    while (idigit(static_cast<unsigned char>(*s)) && s - d < 18)
        v = v * 10 + (*s++ - '0');
    if (s == d || (*d == '0' && s - d > 1))
        return false;
    while (inblank(*s))
        s++;
    if (*s)
        return false;
    *val = neg ? -v : v;
    return true;
}

mnumber matheval(const char *s)
{
    // A top-level evaluation resets the output radix; nested ones keep the outer setting.
    if (!mlevel)
        outputradix = 0;
    int64_t v;
    if (s && plaindecimal(s, &v)) {
        if (!mlevel)
            lastbase = -1;
        mnumber x;
        x.type = MN_INTEGER;
        x.u.l = v;
        return x;
    }
    char *t = dupstring(s ? s : "");
    char *p = t;
    while (inblank(*p))
        p++;
    // Blank or null text gives 0 without parsing.
    if (!*p)
        return zero();
    char *end;
    mnumber x = mathevall(t, TOPPREC, &end);
    // Any error makes the value 0.
    if (errflag)
        return zero();
    return x;
}

int64_t mathevali(const char *s)
{
    mnumber x = matheval(s);
    // Floats are truncated to integers by float2int.
    return x.type == MN_FLOAT ? float2int(x.u.d) : x.u.l;
}

mnumber mathevalarg(char *s, char **endp)
{
    mnumber x = mathevall(s, ARGPREC, endp);
    // When the argument stopped at a comma, ptr is already past it. Stepping back leaves endp on
    // the comma, which callmathfunc then skips.
    if (lastendtok == COMMA)
        (*endp)--;
    return x;
}

int bin_let(char *, char **argv, BuiltinOptions *, int)
{
    // Each argument is evaluated in turn, stopping at the first error. The status is 0 when the
    // last value is nonzero and 1 when it is zero, so `let 'x = 0'` fails.
    mnumber val = mnint(0);
    int saverr = errflag;
    while (*argv && !errflag)
        val = matheval(*argv++);
    // Errors in let are reported but do not unwind the caller.
    if (errflag && !saverr) {
        // An error raised by let itself is cleared and gives status 1; one already pending on
        // entry is left in place.
        clearerror();
        return 1;
    }
    return val.type == MN_INTEGER ? val.u.l == 0 : val.u.d == 0.0;
}
