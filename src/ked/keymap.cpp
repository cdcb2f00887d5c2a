// Keymaps: sequences of keys bound to widgets or to strings fed back as
// input, the named keymaps and their defaults, reading the longest bound
// sequence with the key time-out, and the bindkey builtin.
#include "ked/ked.h"
#include "expand/expand.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Maps key sequences to widgets or to strings that are fed back as input, keeps the named keymaps,
// reads the longest bound sequence from the terminal, and implements bindkey. Each Keymap splits
// its bindings between a 256-entry byte table for single characters and a hash table of KeyEntry
// nodes keyed by metafied sequence; each proper prefix of a longer sequence has its own entry
// counting the entries one character longer. bindkey keeps that split and those counts, keybind
// and keyisprefix read them, and getkeymapcmd drives both while growing keybuf one key at a time.
// A keymap lives while a name in keymapnamtab refers to it or while it is held as the selected or
// local keymap. init_keymaps must run before any lookup, and free_keymaps releases everything.
HashTable *keymapnamtab;
// The keymap reads use by default, and the one a caller layers over it; both are kept through
// holdkeymap, so they count in holders rather than rc.
Keymap *curkeymap, *localkeymap;
char *curkeymapname;
// Metafied bytes of the sequence being read, NUL-terminated; keyseq_length is its length in bytes,
// so a metafied key counts two.
char *keybuf;
int keyseq_length;
// Owned reference to the widget that the execute-last command repeats.
Thingy *last_named_command;

namespace {

// Allocated size of keybuf; getkeybuf grows it by doubling.
int keybufsz;

// Entry of keymapnamtab; each holds one rc reference to its keymap, dropped when the entry is
// freed.
struct KeymapName : HashNode {
    Keymap *keymap;
};
// Stops linkkeymap from re-pointing a name and unlinkkeymap, unless told to ignore it, from
// removing it; in this file only .safe is linked with it.
constexpr int KMN_PROTECTED = 2;

// The shared undefined-key widget; bindings compare against this pointer to tell bound from
// unbound.
Thingy *undefkey() { return builtinthingy(T_UNDEFINEDKEY); }

// The first byte of a metafied sequence and whether it is one character.
unsigned char firstbyte(const char *s, bool *single)
{
    // metachar decodes one character and moves p past it, two bytes for a metafied pair, so an
    // empty remainder means the sequence was exactly one character.
    const char *p = s;
    unsigned char c = metachar(p);
    *single = !*p;
    return c;
}

// Free function of the multi tables: releases the name, the widget reference and the string.
void freekeynode(HashNode *hn)
{
    KeyEntry *k = static_cast<KeyEntry *>(hn);
    qsfree(k->nam);
    unrefthingy(k->bind);
    qsfree(k->str);
    qfree(k);
}

// Lookups compare metafied sequences with strcmp; removed nodes are released through freekeynode.
HashTable *newkeytab()
{
    HashTable *ht = newhashtable(19, "keytab", nullptr);
    ht->hash = hasher;
    ht->emptytable = emptyhashtable;
    ht->cmpnodes = strcmp;
    ht->addnode = addhashnode;
    ht->getnode = gethashnode2;
    ht->getnode2 = gethashnode2;
    ht->removenode = removehashnode;
    ht->freenode = freekeynode;
    return ht;
}

// Frees regardless of rc or holders; callers decide when.
void freekeymap(Keymap *km)
{
    deletehashtable(km->multi);
    for (Thingy *&t : km->first)
        unrefthingy(t);
    qfree(km);
}

// Drops one name reference; the keymap goes only when no names remain and neither curkeymap nor
// localkeymap holds it. A null keymap is ignored.
void dropkeymap(Keymap *km)
{
    if (km && --km->rc <= 0 && km->holders <= 0)
        freekeymap(km);
}

// Free function of keymapnamtab, so removing or emptying a name also drops its reference to the
// keymap.
void freekmname(HashNode *hn)
{
    KeymapName *n = static_cast<KeymapName *>(hn);
    qsfree(n->nam);
    dropkeymap(n->keymap);
    qfree(n);
}

}  // namespace

// A copy shares the source's widgets by reference but gets its own string copies and entries with
// the same prefix counts, so later changes to one map do not reach the other; flags are not
// copied.
Keymap *newkeymap(Keymap *from)
{
    Keymap *km = qcnew<Keymap>();
    km->multi = newkeytab();
    if (from) {
        for (int i = 0; i < 256; i++)
            km->first[i] = refthingy(from->first[i]);
        for (int i = 0; i < from->multi->hsize; i++)
            for (HashNode *hn = from->multi->nodes[i]; hn; hn = hn->next) {
                KeyEntry *k = static_cast<KeyEntry *>(hn), *n = qcnew<KeyEntry>();
                n->bind = refthingy(k->bind);
                n->str = k->str ? qtrdup(k->str) : nullptr;
                n->prefixct = k->prefixct;
                addhashnode(km->multi, qtrdup(k->nam), n);
            }
    } else {
        // Without a source every byte starts explicitly undefined rather than null, so every
        // single byte is found in the byte table.
        for (Thingy *&t : km->first)
            t = refthingy(undefkey());
    }
    return km;
}

namespace {

// A shorter sequence: the last character (a metafied pair whole) removed.
void chopchar(std::string &s)
{
    // Example: "\eOA" becomes "\eO", and METACHAR with its byte is removed in one step, so no lone
    // METACHAR is left.
    size_t n = s.size();
    if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == METACHAR)
        s.resize(n - 2);
    else if (n)
        s.resize(n - 1);
}

}  // namespace

// Borrowed pointer, or null for an unknown name.
Keymap *openkeymap(const char *name)
{
    KeymapName *n = static_cast<KeymapName *>(gethashnode2(keymapnamtab, name));
    return n ? n->keymap : nullptr;
}

// Returns 1 when the name exists and is protected, else 0; protect applies only when the name is
// new. Each name counts once in rc: re-linking a name to the keymap it already names leaves rc
// alone, and re-pointing drops the old keymap first.
int linkkeymap(Keymap *km, const char *name, int protect)
{
    KeymapName *n = static_cast<KeymapName *>(gethashnode2(keymapnamtab, name));
    if (n) {
        if (n->flags & KMN_PROTECTED)
            return 1;
        if (n->keymap == km)
            return 0;
        dropkeymap(n->keymap);
        n->keymap = km;
    } else {
        n = qcnew<KeymapName>();
        n->keymap = km;
        if (protect)
            n->flags |= KMN_PROTECTED;
        addhashnode(keymapnamtab, qtrdup(name), n);
    }
    km->rc++;
    return 0;
}

// Returns 2 for an unknown name, 1 for a protected one unless ignore is set, 0 once the name is
// gone.
int unlinkkeymap(const char *name, int ignore)
{
    KeymapName *n = static_cast<KeymapName *>(gethashnode2(keymapnamtab, name));
    if (!n)
        return 2;
    if (!ignore && (n->flags & KMN_PROTECTED))
        return 1;
    // freekmname drops the keymap's rc; a keymap still held as current or local survives.
    freekmname(removehashnode(keymapnamtab, name));
    return 0;
}

namespace {

// The selected keymap and a nested reader's keymap are held: deleting
// their names must not free them under the reader.
void holdkeymap(Keymap **slot, Keymap *km)
{
    // The new keymap is counted before the old one is released, so holding the keymap already in
    // the slot never frees it in between.
    if (km)
        km->holders++;
    if (Keymap *old = *slot) {
        old->holders--;
        if (old->rc <= 0 && old->holders <= 0)
            freekeymap(old);
    }
    *slot = km;
}

}  // namespace

// On an unknown name a message is shown; without fallback it returns 1 and nothing changes, with
// it the .safe keymap is selected instead.
int selectkeymap(const char *name, int fallback)
{
    Keymap *km = openkeymap(name);
    if (!km) {
        std::string msg = std::string("No such keymap `") + name + "'";
        showmsg(msg.c_str());
        if (!fallback)
            return 1;
        // name changes too, so curkeymapname records .safe.
        km = openkeymap(name = ".safe");
    }
    // Pointer comparison: when the caller passes curkeymapname itself, the name is kept as it is.
    if (name != curkeymapname) {
        char *n = qtrdup(name);
        qsfree(curkeymapname);
        curkeymapname = n;
    }
    holdkeymap(&curkeymap, km);
    return 0;
}

void selectlocalmap(Keymap *km) { holdkeymap(&localkeymap, km); }

// Selects the current name again, or main when none is set; an unknown name falls back to .safe.
void reselectkeymap()
{
    char *n = qtrdup(curkeymapname ? curkeymapname : "main");
    selectkeymap(n, 1);
    qsfree(n);
}

// Takes over one reference to bind on every path, storing or dropping it; a string binding (str
// non-null) is stored with no widget. Returns 1 for an immutable keymap, 2 for an empty sequence,
// else 0. A one-character widget binding goes to the byte table, while anything longer, and any
// string, lives in multi; a byte that begins a longer sequence is moved into multi first, so each
// byte is found in one table.
int bindkey(Keymap *km, const char *seq, Thingy *bind, const char *str)
{
    if (km->flags & KM_IMMUTABLE) {
        unrefthingy(bind);
        return 1;
    }
    if (!*seq) {
        unrefthingy(bind);
        return 2;
    }
    bool single;
    unsigned char f = firstbyte(seq, &single);
    KeyEntry *k = nullptr;
    // A one-character widget binding, unbinding with undefkey included: a byte already in the byte
    // table is simply replaced there.
    if (bind && !str && single) {
        if (km->first[f]) {
            unrefthingy(km->first[f]);
            km->first[f] = bind;
            return 0;
        }
        // The byte sits in multi; if nothing longer starts with it, it moves back to the byte
        // table. If it is still a prefix, control falls through and the entry in multi is updated.
        k = static_cast<KeyEntry *>(km->multi->getnode(km->multi, seq));
        if (k && !k->prefixct) {
            freekeynode(km->multi->removenode(km->multi, seq));
            km->first[f] = bind;
            return 0;
        }
    } else {
        // A longer sequence or a string: the first byte's table entry moves into multi as a
        // one-character entry keeping its binding, so it can carry a prefix count.
        if (km->first[f]) {
            KeyEntry *one = qcnew<KeyEntry>();
            one->bind = km->first[f];
            km->first[f] = nullptr;
            // One byte, or two when the first is METACHAR.
            std::string s1(seq, seq[0] == char(METACHAR) ? 2 : 1);
            addhashnode(km->multi, qtrdup(s1.c_str()), one);
        }
        k = static_cast<KeyEntry *>(km->multi->getnode(km->multi, seq));
    }
    // Unbinding keeps an entry that is still a prefix, marked undefined; otherwise it removes the
    // entry and walks up its prefixes, decrementing each count and removing prefixes left
    // undefined and unused. Example: with only "^Xg" below "^X", unbinding it drops the count of
    // "^X" to zero, and "^X" returns to the byte table.
    if (bind == undefkey() && !str) {
        // Unbinding.
        unrefthingy(bind);
        if (!k)
            return 0;
        unrefthingy(k->bind);
        qsfree(k->str);
        k->str = nullptr;
        k->bind = refthingy(undefkey());
        if (k->prefixct)
            return 0;
        freekeynode(km->multi->removenode(km->multi, seq));
        std::string p = seq;
        for (;;) {
            chopchar(p);
            if (p.empty())
                break;
            KeyEntry *pk = static_cast<KeyEntry *>(km->multi->getnode(km->multi, p.c_str()));
            if (!pk)
                break;
            // Another entry still extends this prefix, so nothing further up changes.
            if (--pk->prefixct)
                break;
            bool one = p.size() == 1 || (p.size() == 2 && static_cast<unsigned char>(p[0]) == METACHAR);
            // A single byte that is no longer a prefix goes back to the
            // byte table, bound or not, so that every byte is in one table.
            if (one && !pk->str) {
                bool s1;
                unsigned char b = firstbyte(p.c_str(), &s1);
                km->first[b] = refthingy(pk->bind ? pk->bind : undefkey());
                freekeynode(km->multi->removenode(km->multi, p.c_str()));
                break;
            }
            // A prefix with its own widget or string stays even when nothing extends it any more.
            if (pk->bind == undefkey() && !pk->str) {
                freekeynode(km->multi->removenode(km->multi, p.c_str()));
                continue;
            }
            break;
        }
        return 0;
    }
    // Rebinding an existing entry leaves its prefix count and the prefixes above it unchanged.
    if (k) {
        unrefthingy(k->bind);
        qsfree(k->str);
        k->bind = str ? nullptr : bind;
        if (str)
            unrefthingy(bind);
        k->str = str ? qtrdup(str) : nullptr;
        return 0;
    }
    k = qcnew<KeyEntry>();
    k->bind = str ? nullptr : bind;
    if (str)
        unrefthingy(bind);
    k->str = str ? qtrdup(str) : nullptr;
    addhashnode(km->multi, qtrdup(seq), k);
    // Counts the new entry in its immediate prefix, creating missing prefixes as undefined
    // entries. A created prefix is itself new, so its own prefix is counted as well; the walk
    // stops at the first prefix that already existed. Example: binding "abc" when "a" is already a
    // prefix creates "ab" with count 1 and raises the count of "a" by one.
    std::string p = seq;
    for (;;) {
        chopchar(p);
        if (p.empty())
            break;
        KeyEntry *pk = static_cast<KeyEntry *>(km->multi->getnode(km->multi, p.c_str()));
        bool made = false;
        if (!pk) {
            pk = qcnew<KeyEntry>();
            pk->bind = refthingy(undefkey());
            addhashnode(km->multi, qtrdup(p.c_str()), pk);
            made = true;
        }
        pk->prefixct++;
        if (!made)
            break;
    }
    return 0;
}

// Borrowed results: the widget, or null for a string binding with *strp set to the string;
// undefkey when nothing is bound.
Thingy *keybind(Keymap *km, const char *seq, char **strp)
{
    *strp = nullptr;
    bool single;
    unsigned char f = firstbyte(seq, &single);
    // A null byte-table entry means the byte lives in multi.
    if (single && km->first[f])
        return km->first[f];
    KeyEntry *k = static_cast<KeyEntry *>(km->multi->getnode(km->multi, seq));
    if (!k)
        return undefkey();
    *strp = k->str;
    return k->bind;
}

namespace {

// True when some longer bound sequence starts with seq; the empty sequence counts as a prefix of
// everything. A byte found in the byte table never is, since bytes that begin longer sequences are
// moved into multi.
bool keyisprefix(Keymap *km, const char *seq)
{
    if (!*seq)
        return true;
    bool single;
    unsigned char f = firstbyte(seq, &single);
    if (single && km->first[f])
        return false;
    KeyEntry *k = static_cast<KeyEntry *>(km->multi->getnode(km->multi, seq));
    return k && k->prefixct;
}

// Read a key into keybuf, metafied; -1 at the end of input.
int getkeybuf(int timeout)
{
    // A negative getkey result is passed on and nothing is stored.
    int c = getkey(timeout);
    if (c < 0)
        return -1;
    // Room for two more bytes and the NUL; the size doubles from 20.
    if (keyseq_length + 3 > keybufsz) {
        keybufsz = keybufsz ? keybufsz * 2 : 20;
        keybuf = static_cast<char *>(qrealloc(keybuf, size_t(keybufsz)));
    }
    // Bytes that imeta marks are stored as METACHAR and the byte with bit 5 flipped, the form the
    // keymap tables are keyed by.
    if (imeta(static_cast<unsigned char>(c))) {
        keybuf[keyseq_length++] = char(METACHAR);
        keybuf[keyseq_length++] = char(c ^ 32);
    } else {
        keybuf[keyseq_length++] = char(c);
    }
    keybuf[keyseq_length] = '\0';
    ked.lastchar = c;
    return c;
}

// An Escape that leaves vi insert mode, or one typed in command mode,
// is often followed at once by commands: the rest of a sequence it begins
// is only what arrives with it (a terminal sends a key's sequence in one
// piece), never what is typed within KEYTIMEOUT.
bool quickescape(Keymap *km)
{
    // Only a sequence that so far is exactly one Escape.
    if (strcmp(keybuf, "\033"))
        return false;
    // In vicmd any Escape qualifies; elsewhere only one bound directly to the T_VICMDMODE widget,
    // so an Escape rebound to anything else is read normally.
    if (km == openkeymap("vicmd"))
        return true;
    char *s;
    Thingy *t = keybind(km, keybuf, &s);
    return !s && t && t->widget && t->widget == builtinthingy(T_VICMDMODE)->widget;
}

}  // namespace

// Reads keys until the sequence can extend to nothing longer, remembering the longest bound one so
// far, and returns keybuf cut to that length with its widget or string in *funcp and *strp; keys
// read past it are pushed back. With no match the whole sequence read is returned with undefkey.
// If the first key cannot be read, or an interrupt stops a later one, it returns null with both
// outputs null.
char *getkeymapcmd(Keymap *km, Thingy **funcp, char **strp)
{
    Thingy *func = undefkey();
    char *str = nullptr;
    // Length and lastchar at the last match; a lastlen of 0 means no match yet.
    int lastlen = 0, lastc = ked.lastchar;
    keyseq_length = 0;
    if (keybuf)
        keybuf[0] = '\0';
    if (getkeybuf(0) < 0) {
        *funcp = nullptr;
        *strp = nullptr;
        return nullptr;
    }
    // An overlay local map keeps reading while the sequence is a prefix in it, even though its
    // bytes so far are bound only in km.
    bool overlay = localkeymap && (localkeymap->flags & KM_OVERLAY);
    bool quick = quickescape(km);
    for (;;) {
        Thingy *f = undefkey();
        char *s = nullptr;
        Keymap *where = km;
        if (localkeymap) {
            f = keybind(localkeymap, keybuf, &s);
            // The local map wins when it binds the sequence or, as an overlay, still has it as a
            // prefix. Example with the vi overlay over vicmd: "i" is a prefix of "iw" there, so it
            // is not taken as km's insert command and reading goes on.
            if (f != undefkey() || s || (overlay && keyisprefix(localkeymap, keybuf)))
                where = localkeymap;
        }
        if (where == km)
            f = keybind(km, keybuf, &s);
        // Only a bound sequence updates the match, so an undefined prefix read later does not
        // shorten it.
        if (f != undefkey() || s) {
            func = f;
            str = s;
            lastlen = keyseq_length;
            lastc = ked.lastchar;
        }
        // Stops once nothing longer can be bound: not a prefix where it was looked up, and for an
        // overlay not a prefix in km either.
        if (!keyisprefix(where, keybuf) && !(overlay && where == localkeymap && keyisprefix(km, keybuf)))
            break;
        int got;
        // After a quick Escape only what arrives with it may continue the sequence: key_timeout is
        // 1 for this one read, and the guard restores it.
        if (quick) {
            SaveGuard kt(key_timeout, 1);
            got = getkeybuf(1);
        } else {
            // getkey is asked for a timeout only once a binding has matched; with no match yet
            // there is nothing to fall back to.
            got = getkeybuf(func != undefkey() || str);
        }
        if (got < 0) {
            // An interrupt drops the sequence begun, as it would have
            // before its first key.
            if (keyintr) {
                keybuf[0] = '\0';
                keyseq_length = 0;
                *funcp = nullptr;
                *strp = nullptr;
                return nullptr;
            }
            break;
        }
    }
    if (!lastlen && quick) {
        // Nothing begun by the Escape is bound: it alone is undefined,
        // and what came with it is read again.
        lastlen = 1;
        lastc = '\033';
    }
    // No match at all: the whole sequence read is the undefined key.
    if (!lastlen) {
        lastlen = keyseq_length;
    } else {
        ked.lastchar = lastc;
        // Example: in viins, Escape then k typed together reads "\ek", which is no prefix; lastlen
        // is 1 from the Escape's own binding, so k is pushed back.
        if (lastlen < keyseq_length) {
            // Keys read past the match are read again.
            char *rest = dupstring(keybuf + lastlen);
            int len;
            unmetafy(rest, &len);
            ungetkeys(rest, len);
            vichgdrop(len);
        }
    }
    keybuf[lastlen] = '\0';
    keyseq_length = lastlen;
    *funcp = func;
    *strp = str;
    return keybuf;
}

// Pushes the last sequence read back as input, unmetafied to its raw bytes.
void ungetkeycmd()
{
    char *s = dupstring(keybuf);
    int len;
    unmetafy(s, &len);
    ungetkeys(s, len);
}

// Returns the widget to run, undefkey when a named-command prompt gives nothing, or null at end of
// input, on interrupt or when string bindings nest too deep. A string binding is unmetafied and
// pushed back as input, and reading starts again with curkeymap.
Thingy *getkeycmd()
{
    Thingy *func;
    char *str;
    for (int hops = 0;; hops++) {
        if (!getkeymapcmd(curkeymap, &func, &str) || !keyseq_length)
            return nullptr;
        if (func)
            break;
        // hops counts strings pushed in this call; the twentieth string binding in a row stops
        // reading.
        if (hops == 19) {
            // The line is abandoned: the message goes under it.
            qerr("string inserting another one too many times", nullptr, 0);
            return nullptr;
        }
        char *s = dupstring(str ? str : "");
        int len;
        unmetafy(s, &len);
        ungetkeys(s, len);
    }
    // The prompt runs here only while no status line is in use, and repeats while it returns the
    // execute-named command itself.
    if (func == builtinthingy(T_EXECUTENAMEDCMD) && !ked.statusline) {
        Thingy *t;
        do
            t = executenamedcommand("execute: ");
        while (t == builtinthingy(T_EXECUTENAMEDCMD));
        if (!t)
            return undefkey();
        // last_named_command takes over the reference that came with t; a request for the last
        // command is not stored, so its reference is dropped and it is replaced just below.
        if (t != builtinthingy(T_EXECUTELASTNAMEDCMD)) {
            unrefthingy(last_named_command);
            last_named_command = t;
        } else {
            unrefthingy(t);
        }
        func = t;
    }
    // Borrowed: the caller gets last_named_command without a new reference.
    if (func == builtinthingy(T_EXECUTELASTNAMEDCMD))
        func = last_named_command;
    return func;
}

// ---- scanning and printing ----

void scankeymap(Keymap *km, int sorted, KeyScanFunc fn, void *data)
{
    // Entries are collected first, so fn sees a fixed list.
    std::vector<KeyEntry *> multi;
    for (int i = 0; i < km->multi->hsize; i++)
        for (HashNode *hn = km->multi->nodes[i]; hn; hn = hn->next)
            multi.push_back(static_cast<KeyEntry *>(hn));
    char one[3];
    // Byte-table entries that are null or undefined are skipped; meta bytes are passed metafied,
    // like the multi keys.
    auto single = [&](int b) {
        if (!km->first[b] || km->first[b] == undefkey())
            return;
        if (imeta(static_cast<unsigned char>(b))) {
            one[0] = char(METACHAR);
            one[1] = char(b ^ 32);
            one[2] = '\0';
        } else {
            one[0] = char(b);
            one[1] = '\0';
        }
        fn(one, km->first[b], nullptr, data);
    };
    // Unsorted: multi entries first, then the bytes in order.
    if (!sorted) {
        for (KeyEntry *k : multi)
            fn(k->nam, k->bind, k->str, data);
        for (int b = 0; b < 256; b++)
            single(b);
        return;
    }
    // Sorted by the bytes of the unmetafied sequence.
    auto key = [](const char *s) {
        std::string u;
        for (const char *p = s; *p;)
            u += char(metachar(p));
        return u;
    };
    // Sorted by raw bytes, so a metafied pair sorts by the byte it stands for. Byte-table entries
    // are merged in: before each multi entry, the bytes up to and including its first byte are
    // passed, so a byte comes before the sequences it could begin. Example: with "^Xg" in multi,
    // bytes 0 to 24 come first.
    std::sort(multi.begin(), multi.end(), [&](KeyEntry *a, KeyEntry *b) { return key(a->nam) < key(b->nam); });
    int next = 0;
    for (KeyEntry *k : multi) {
        // First raw byte of the entry; next never moves backwards, so each byte is passed once.
        int f = static_cast<unsigned char>(key(k->nam)[0]);
        for (; next <= f; next++)
            single(next);
        fn(k->nam, k->bind, k->str, data);
    }
    for (; next < 256; next++)
        single(next);
}

// Returns a heap copy of the notation bindkey reads back. Example: byte 0x9B becomes \M-^[ and
// byte 28 becomes a caret followed by two backslashes.
char *keyprintable(const char *seq)
{
    std::string out;
    for (const char *p = seq; *p;) {
        unsigned char c = metachar(p);
        if (c >= 128) {
            out += "\\M-";
            c &= 127;
        }
        if (c < 32) {
            // ^\ needs its backslash escaped, or it would quote what follows.
            out += '^';
            if (c + 64 == '\\')
                out += '\\';
            out += char(c + 64);
        } else if (c == 127) {
            out += "^?";
        } else if (c == '\\' || c == '^') {
            out += '\\';
            out += char(c);
        } else {
            out += char(c);
        }
    }
    return dupstring(out.c_str());
}

namespace {

// Double-quote a key notation for the shell.
std::string dquoted(const char *s)
{
    // Escapes the four characters that stay special inside shell double quotes.
    std::string out = "\"";
    for (; *s; s++) {
        if (*s == '"' || *s == '\\' || *s == '$' || *s == '`')
            out += '\\';
        out += *s;
    }
    out += '"';
    return out;
}

// Printing state passed through scankeymap to listone.
struct ListState {
    bool ascmd;
    const char *kmname;
    // A run of single bytes with one binding, still to be printed.
    std::string first, last;
    // Widget shared by the open run; borrowed from the keymap.
    Thingy *bind = nullptr;
    bool open = false;
    std::string prefix;  // -p: only what extends it
    bool haveprefix = false;
};

// Prints one binding, or a byte range when from differs from to, either as a bindkey command
// (ascmd) or as notation and widget name. In command form -a stands for vicmd, -M names any keymap
// but main, and "--" precedes a notation beginning with '-' when no -M argument was written.
void printbinding(ListState *st, const std::string &from, const std::string &to, Thingy *bind, const char *str)
{
    bool range = from != to;
    if (st->ascmd) {
        fputs("bindkey ", stdout);
        if (range)
            fputs("-R ", stdout);
        if (str)
            fputs("-s ", stdout);
        bool written = false;
        if (!strcmp(st->kmname, "vicmd")) {
            fputs("-a ", stdout);
        } else if (strcmp(st->kmname, "main")) {
            fputs("-M ", stdout);
            quotedqputs(st->kmname, stdout);
            putchar(' ');
            written = true;
        }
        char *pf = keyprintable(from.c_str());
        if (*pf == '-' && !written)
            fputs("-- ", stdout);
        fputs(dquoted(pf).c_str(), stdout);
        if (range) {
            putchar('-');
            fputs(dquoted(keyprintable(to.c_str())).c_str(), stdout);
        }
        putchar(' ');
        if (str)
            fputs(dquoted(keyprintable(str)).c_str(), stdout);
        else
            quotedqputs(bind->nam, stdout);
    } else {
        fputs(dquoted(keyprintable(from.c_str())).c_str(), stdout);
        if (range) {
            putchar('-');
            fputs(dquoted(keyprintable(to.c_str())).c_str(), stdout);
        }
        putchar(' ');
        if (str)
            fputs(dquoted(keyprintable(str)).c_str(), stdout);
        else
            niceqputs(bind->nam, stdout);
    }
    putchar('\n');
}

void flushrun(ListState *st)
{
    if (st->open)
        printbinding(st, st->first, st->last, st->bind, nullptr);
    st->open = false;
}

// One character: a single byte or a metafied pair.
bool onebyte(const char *s) { return s[0] && (!s[1] || (static_cast<unsigned char>(s[0]) == METACHAR && !s[2])); }

// Called for each entry in sorted order; undefined entries and, with a prefix, entries that do not
// strictly extend it are skipped. Consecutive single bytes with one widget join the open run, so
// self-insert on 'a' to 'z' prints as one "a"-"z" line; any other entry closes the run and prints
// alone.
void listone(const char *seq, Thingy *bind, const char *str, void *data)
{
    ListState *st = static_cast<ListState *>(data);
    if (!str && (!bind || bind == undefkey()))
        return;
    if (st->haveprefix) {
        size_t pl = st->prefix.size();
        if (strlen(seq) <= pl || strncmp(seq, st->prefix.c_str(), pl))
            return;
    }
    if (!str && onebyte(seq)) {
        const char *p = seq;
        int b = metachar(p);
        if (st->open && st->bind == bind) {
            const char *q = st->last.c_str();
            // The run grows only when this byte directly follows the run's last byte.
            if (metachar(q) + 1 == b) {
                st->last = seq;
                return;
            }
        }
        flushrun(st);
        st->first = st->last = seq;
        st->bind = bind;
        st->open = true;
        return;
    }
    flushrun(st);
    printbinding(st, seq, seq, bind, str);
}

const char *keymapname(Keymap *km)
{
    for (int i = 0; i < keymapnamtab->hsize; i++)
        for (HashNode *hn = keymapnamtab->nodes[i]; hn; hn = hn->next)
            if (static_cast<KeymapName *>(hn)->keymap == km && !strcmp(hn->nam, "main"))
                return "main";
    return nullptr;
}

}  // namespace

// ---- default keymaps ----

namespace {

// Default binding: widget is a T_ builtin index, turned into its widget when a map is built.
struct Bind {
    char seq[8];  // key notation, decoded with the key-string decoder
    int widget;   // (characters, not a pointer: nothing to relocate)
};

constexpr Bind emacsbind[] = {
    {"^@", T_SETMARKCOMMAND}, {"^A", T_BEGINNINGOFLINE}, {"^B", T_BACKWARDCHAR},
    {"^D", T_DELETECHARORLIST}, {"^E", T_ENDOFLINE}, {"^F", T_FORWARDCHAR},
    {"^G", T_SENDBREAK}, {"^H", T_BACKWARDDELETECHAR}, {"^I", T_EXPANDORCOMPLETE},
    {"^J", T_ACCEPTLINE}, {"^K", T_KILLLINE}, {"^L", T_CLEARSCREEN},
    {"^M", T_ACCEPTLINE}, {"^N", T_DOWNLINEORHISTORY}, {"^O", T_ACCEPTLINEANDDOWNHISTORY},
    {"^P", T_UPLINEORHISTORY}, {"^Q", T_PUSHLINE}, {"^R", T_HISTORYINCREMENTALSEARCHBACKWARD},
    {"^S", T_HISTORYINCREMENTALSEARCHFORWARD}, {"^T", T_TRANSPOSECHARS}, {"^U", T_KILLWHOLELINE},
    {"^V", T_QUOTEDINSERT}, {"^W", T_BACKWARDKILLWORD}, {"^Y", T_YANK},
    {"^_", T_UNDO}, {"^?", T_BACKWARDDELETECHAR},
    {"^X*", T_EXPANDWORD}, {"^Xg", T_LISTEXPAND}, {"^XG", T_LISTEXPAND},
    {"^X^N", T_INFERNEXTHISTORY}, {"^X^K", T_KILLBUFFER}, {"^X^F", T_VIFINDNEXTCHAR},
    {"^X^O", T_OVERWRITEMODE}, {"^X^U", T_UNDO}, {"^X^V", T_VICMDMODE},
    {"^X^J", T_VIJOIN}, {"^X^B", T_VIMATCHBRACKET}, {"^Xs", T_HISTORYINCREMENTALSEARCHFORWARD},
    {"^Xr", T_HISTORYINCREMENTALSEARCHBACKWARD}, {"^Xu", T_UNDO}, {"^X^X", T_EXCHANGEPOINTANDMARK},
    {"^X=", T_WHATCURSORPOSITION}, {"^X^E", T_EDITINEDITOR},
};

// ESC followed by the key, in "emacs"; also what bindkey -m binds.
constexpr Bind metabind[] = {
    {"^D", T_LISTCHOICES}, {"^G", T_SENDBREAK}, {"^H", T_BACKWARDKILLWORD},
    {"^I", T_SELFINSERTUNMETA}, {"^J", T_SELFINSERTUNMETA}, {"^L", T_CLEARSCREEN},
    {"^M", T_SELFINSERTUNMETA}, {"^_", T_COPYPREVWORD}, {" ", T_EXPANDHISTORY},
    {"!", T_EXPANDHISTORY}, {"\"", T_QUOTEREGION}, {"$", T_SPELLWORD},
    {"'", T_QUOTELINE}, {"-", T_NEGARGUMENT}, {".", T_INSERTLASTWORD},
    {"0", T_DIGITARGUMENT}, {"1", T_DIGITARGUMENT}, {"2", T_DIGITARGUMENT},
    {"3", T_DIGITARGUMENT}, {"4", T_DIGITARGUMENT}, {"5", T_DIGITARGUMENT},
    {"6", T_DIGITARGUMENT}, {"7", T_DIGITARGUMENT}, {"8", T_DIGITARGUMENT},
    {"9", T_DIGITARGUMENT}, {"<", T_BEGINNINGOFBUFFERORHISTORY}, {">", T_ENDOFBUFFERORHISTORY},
    {"?", T_WHICHCOMMAND}, {"A", T_ACCEPTANDHOLD}, {"a", T_ACCEPTANDHOLD},
    {"B", T_BACKWARDWORD}, {"b", T_BACKWARDWORD}, {"C", T_CAPITALIZEWORD},
    {"c", T_CAPITALIZEWORD}, {"D", T_KILLWORD}, {"d", T_KILLWORD},
    {"F", T_FORWARDWORD}, {"f", T_FORWARDWORD}, {"G", T_GETLINE},
    {"g", T_GETLINE}, {"H", T_RUNHELP}, {"h", T_RUNHELP},
    {"L", T_DOWNCASEWORD}, {"l", T_DOWNCASEWORD}, {"N", T_HISTORYSEARCHFORWARD},
    {"n", T_HISTORYSEARCHFORWARD}, {"P", T_HISTORYSEARCHBACKWARD}, {"p", T_HISTORYSEARCHBACKWARD},
    {"Q", T_PUSHLINE}, {"q", T_PUSHLINE}, {"S", T_SPELLWORD},
    {"s", T_SPELLWORD}, {"T", T_TRANSPOSEWORDS}, {"t", T_TRANSPOSEWORDS},
    {"U", T_UPCASEWORD}, {"u", T_UPCASEWORD}, {"W", T_COPYREGIONASKILL},
    {"w", T_COPYREGIONASKILL}, {"_", T_INSERTLASTWORD}, {",", T_INSERTLASTWORD},
    {"x", T_EXECUTENAMEDCMD}, {"y", T_YANKPOP}, {"z", T_EXECUTELASTNAMEDCMD},
    {"|", T_VIGOTOCOLUMN}, {"^?", T_BACKWARDKILLWORD},
};

// Applied over viins's self-insert defaults.
constexpr Bind viinsbind[] = {
    {"^D", T_LISTCHOICES}, {"^G", T_LISTEXPAND}, {"^H", T_VIBACKWARDDELETECHAR},
    {"^?", T_VIBACKWARDDELETECHAR}, {"^I", T_EXPANDORCOMPLETE}, {"^J", T_ACCEPTLINE},
    {"^M", T_ACCEPTLINE}, {"^L", T_CLEARSCREEN}, {"^Q", T_VIQUOTEDINSERT},
    {"^V", T_VIQUOTEDINSERT}, {"^R", T_REDISPLAY}, {"^U", T_VIKILLLINE},
    {"^W", T_VIBACKWARDKILLWORD}, {"^[", T_VICMDMODE}, {"^X^E", T_EDITINEDITOR},
};

// vicmd starts with every byte undefined, so only these and the cursor and end keys are bound.
constexpr Bind vicmdbind[] = {
    {"^D", T_LISTCHOICES}, {"^G", T_LISTEXPAND}, {"^H", T_VIBACKWARDCHAR},
    {"^?", T_VIBACKWARDCHAR}, {"^J", T_ACCEPTLINE}, {"^M", T_ACCEPTLINE},
    {"^L", T_CLEARSCREEN}, {"^N", T_DOWNHISTORY}, {"^P", T_UPHISTORY},
    {"^R", T_REDISPLAY}, {" ", T_VIFORWARDCHAR}, {"\"", T_VISETBUFFER},
    {"#", T_POUNDINSERT}, {"$", T_VIENDOFLINE}, {"%", T_VIMATCHBRACKET},
    {"'", T_VIGOTOMARKLINE}, {"+", T_VIDOWNLINEORHISTORY}, {",", T_VIREVREPEATFIND},
    {"-", T_VIUPLINEORHISTORY}, {".", T_VIREPEATCHANGE}, {"/", T_VIHISTORYSEARCHBACKWARD},
    {"0", T_VIDIGITORBEGINNINGOFLINE}, {"1", T_DIGITARGUMENT}, {"2", T_DIGITARGUMENT},
    {"3", T_DIGITARGUMENT}, {"4", T_DIGITARGUMENT}, {"5", T_DIGITARGUMENT},
    {"6", T_DIGITARGUMENT}, {"7", T_DIGITARGUMENT}, {"8", T_DIGITARGUMENT},
    {"9", T_DIGITARGUMENT}, {";", T_VIREPEATFIND}, {"<", T_VIUNINDENT},
    {"=", T_LISTCHOICES}, {">", T_VIINDENT}, {"?", T_VIHISTORYSEARCHFORWARD},
    {"A", T_VIADDEOL}, {"B", T_VIBACKWARDBLANKWORD}, {"C", T_VICHANGEEOL},
    {"D", T_VIKILLEOL}, {"E", T_VIFORWARDBLANKWORDEND}, {"F", T_VIFINDPREVCHAR},
    {"G", T_VIFETCHHISTORY}, {"I", T_VIINSERTBOL}, {"J", T_VIJOIN},
    {"N", T_VIREVREPEATSEARCH}, {"O", T_VIOPENLINEABOVE}, {"P", T_VIPUTBEFORE},
    {"R", T_VIREPLACE}, {"S", T_VICHANGEWHOLELINE}, {"T", T_VIFINDPREVCHARSKIP},
    {"W", T_VIFORWARDBLANKWORD}, {"X", T_VIBACKWARDDELETECHAR}, {"Y", T_VIYANKWHOLELINE},
    {"^", T_VIFIRSTNONBLANK}, {"`", T_VIGOTOMARK}, {"a", T_VIADDNEXT},
    {"b", T_VIBACKWARDWORD}, {"c", T_VICHANGE}, {"d", T_VIDELETE},
    {"e", T_VIFORWARDWORDEND}, {"f", T_VIFINDNEXTCHAR}, {"h", T_VIBACKWARDCHAR},
    {"i", T_VIINSERT}, {"j", T_DOWNLINEORHISTORY}, {"k", T_UPLINEORHISTORY},
    {"l", T_VIFORWARDCHAR}, {"m", T_VISETMARK}, {"n", T_VIREPEATSEARCH},
    {"o", T_VIOPENLINEBELOW}, {"p", T_VIPUTAFTER}, {"r", T_VIREPLACECHARS},
    {"s", T_VISUBSTITUTE}, {"t", T_VIFINDNEXTCHARSKIP}, {"u", T_VIUNDOCHANGE},
    {"w", T_VIFORWARDWORD}, {"x", T_VIDELETECHAR}, {"y", T_VIYANK},
    {"|", T_VIGOTOCOLUMN}, {"~", T_VISWAPCASE}, {"v", T_VIVISUALMODE},
    {"V", T_VIVISUALLINEMODE},
};

// The text objects an operator's motion may be, also in a selection.
constexpr Bind objectbind[] = {
    {"iw", T_VISELECTINWORD}, {"aw", T_VISELECTAROUNDWORD},
    {"iW", T_VISELECTINBLANKWORD}, {"aW", T_VISELECTAROUNDBLANKWORD},
    {"i\"", T_VISELECTINQUOTES}, {"a\"", T_VISELECTAROUNDQUOTES},
    {"i'", T_VISELECTINQUOTES}, {"a'", T_VISELECTAROUNDQUOTES},
    {"i`", T_VISELECTINQUOTES}, {"a`", T_VISELECTAROUNDQUOTES},
    {"i(", T_VISELECTINBRACKETS}, {"i)", T_VISELECTINBRACKETS}, {"ib", T_VISELECTINBRACKETS},
    {"a(", T_VISELECTAROUNDBRACKETS}, {"a)", T_VISELECTAROUNDBRACKETS}, {"ab", T_VISELECTAROUNDBRACKETS},
    {"i[", T_VISELECTINBRACKETS}, {"i]", T_VISELECTINBRACKETS},
    {"a[", T_VISELECTAROUNDBRACKETS}, {"a]", T_VISELECTAROUNDBRACKETS},
    {"i{", T_VISELECTINBRACKETS}, {"i}", T_VISELECTINBRACKETS}, {"iB", T_VISELECTINBRACKETS},
    {"a{", T_VISELECTAROUNDBRACKETS}, {"a}", T_VISELECTAROUNDBRACKETS}, {"aB", T_VISELECTAROUNDBRACKETS},
};

// What a selection's keys do besides the motions of command mode.
constexpr Bind visualbind[] = {
    {"d", T_VIDELETE}, {"x", T_VIDELETE}, {"c", T_VICHANGE}, {"s", T_VICHANGE},
    {"y", T_VIYANK}, {"~", T_VIOPERSWAPCASE}, {"u", T_VIOPERDOWNCASE}, {"U", T_VIOPERUPCASE},
    {">", T_VIINDENT}, {"<", T_VIUNINDENT}, {"o", T_EXCHANGEPOINTANDMARK}, {"^[", T_VICMDMODE},
};

// The two unnamed overlay keymaps, indexed by OVERLAY_ constants and handed out by vioverlay.
Keymap *overlays[2];

// getkeystring turns the notation into raw bytes with their length, and metafy turns those into
// the form the tables are keyed by; the result is copied into the std::string.
std::string decodekey(const char *notation)
{
    int len;
    char *k = getkeystring(dupstring(notation), &len, GETKEY_BINDKEY, nullptr);
    char *m = metafy(k, len, META_HEAPDUP);
    return m;
}

// prefix is put before each notation, so "\\e" with "b" binds Escape b.
void bindall(Keymap *km, const Bind *b, size_t n, const char *prefix)
{
    for (size_t i = 0; i < n; i++) {
        std::string seq = decodekey((std::string(prefix) + b[i].seq).c_str());
        bindkey(km, seq.c_str(), refthingy(builtinthingy(b[i].widget)), nullptr);
    }
}

// Binds each byte from from to to inclusive, each with its own reference to t.
void bindrange(Keymap *km, int from, int to, Thingy *t)
{
    for (int c = from; c <= to; c++) {
        char s[3];
        if (imeta(static_cast<unsigned char>(c))) {
            s[0] = char(METACHAR);
            s[1] = char(c ^ 32);
            s[2] = '\0';
        } else {
            s[0] = char(c);
            s[1] = '\0';
        }
        bindkey(km, s, refthingy(t), nullptr);
    }
}

// The cursor keys of the terminal, and the ESC-[ and ESC-O forms.
void bindcursorkeys(Keymap *km, int up, int down, int left, int right)
{
    // letters follow caps: up A, down B, left D, right C.
    const int caps[4] = {TCUPCURSOR, TCDOWNCURSOR, TCLEFTCURSOR, TCRIGHTCURSOR};
    const int widgets[4] = {up, down, left, right};
    const char letters[4] = {'A', 'B', 'D', 'C'};
    for (int i = 0; i < 4; i++) {
        std::string seq;
        const char *cap = termcaps.str[caps[i]];
        // The terminal's capability is used only when the terminal is not flagged bad, unknown or
        // unable to move up.
        if (cap && !(termflags & (TERM_BAD | TERM_UNKNOWN | TERM_NOUP)))
            seq = metafy(const_cast<char *>(cap), -1, META_HEAPDUP);
        // A missing capability, or one of a single character (one byte or one metafied pair),
        // falls back to Escape [ and the letter.
        if (seq.size() < 2 || (seq.size() == 2 && static_cast<unsigned char>(seq[0]) == METACHAR))
            seq = std::string("\033[") + letters[i];
        bindkey(km, seq.c_str(), refthingy(builtinthingy(widgets[i])), nullptr);
        // A three-byte Escape [ or Escape O form is bound in the other form too; example: Escape O
        // A also binds Escape [ A.
        if (seq.size() == 3 && seq[0] == '\033' && (seq[1] == '[' || seq[1] == 'O')) {
            std::string other = seq;
            other[1] = seq[1] == '[' ? 'O' : '[';
            bindkey(km, other.c_str(), refthingy(builtinthingy(widgets[i])), nullptr);
        }
    }
}

// The End key and Ctrl- and Alt-Right in the forms terminals send: what
// takes a suggestion whole or a word of it at the end of the line.
void bindendkeys(Keymap *km, int end, int word)
{
    static constexpr const char *ends[] = {"\033[F", "\033OF", "\033[4~", "\033[8~"};
    static constexpr const char *words[] = {"\033[1;5C", "\033[1;3C", "\033[5C", "\033\033[C"};
    for (const char *s : ends)
        bindkey(km, s, refthingy(builtinthingy(end)), nullptr);
    for (const char *s : words)
        bindkey(km, s, refthingy(builtinthingy(word)), nullptr);
}

// Builds emacs, viins, vicmd and the immutable .safe, names them, and points main at viins or
// emacs; runs at start-up and for bindkey -d after the names are emptied.
void default_keymaps()
{
    Thingy *si = builtinthingy(T_SELFINSERT);
    Keymap *viins = newkeymap(nullptr);
    // viins: every byte self-inserts before the vi bindings override some.
    bindrange(viins, 0, 31, si);
    bindrange(viins, 32, 255, si);
    bindkey(viins, "\0", refthingy(undefkey()), nullptr);
    viins->first[0] = refthingy(undefkey());
    bindall(viins, viinsbind, sizeof viinsbind / sizeof *viinsbind, "");
    Keymap *vicmd = newkeymap(nullptr);
    bindall(vicmd, vicmdbind, sizeof vicmdbind / sizeof *vicmdbind, "");
    Keymap *emacs = newkeymap(nullptr);
    // emacs: only printable and high bytes self-insert; control keys come from emacsbind and the
    // rest stay undefined.
    bindrange(emacs, 32, 255, si);
    bindall(emacs, emacsbind, sizeof emacsbind / sizeof *emacsbind, "");
    bindall(emacs, metabind, sizeof metabind / sizeof *metabind, "\\e");
    bindcursorkeys(viins, T_UPLINEORHISTORY, T_DOWNLINEORHISTORY, T_VIBACKWARDCHAR, T_VIFORWARDCHAR);
    bindcursorkeys(vicmd, T_UPLINEORHISTORY, T_DOWNLINEORHISTORY, T_VIBACKWARDCHAR, T_VIFORWARDCHAR);
    bindcursorkeys(emacs, T_UPLINEORHISTORY, T_DOWNLINEORHISTORY, T_BACKWARDCHAR, T_FORWARDCHAR);
    bindendkeys(emacs, T_ENDOFLINE, T_FORWARDWORD);
    bindendkeys(viins, T_ENDOFLINE, T_FORWARDWORD);
    bindendkeys(vicmd, T_VIENDOFLINE, T_VIFORWARDWORD);
    // The fallback keymap: every byte inserts and newline or return accepts. KM_IMMUTABLE is set
    // only after these binds so they succeed, and the name is linked protected.
    Keymap *safe = newkeymap(nullptr);
    bindrange(safe, 0, 255, si);
    bindkey(safe, "\n", refthingy(builtinthingy(T_ACCEPTLINE)), nullptr);
    bindkey(safe, "\r", refthingy(builtinthingy(T_ACCEPTLINE)), nullptr);
    safe->flags |= KM_IMMUTABLE;
    linkkeymap(emacs, "emacs", 0);
    linkkeymap(viins, "viins", 0);
    linkkeymap(vicmd, "vicmd", 0);
    linkkeymap(safe, ".safe", 1);
    // main follows VISUAL, or else EDITOR, when either asks for vi.
    const char *ed = getsparam("VISUAL");
    if (!ed || !*ed)
        ed = getsparam("EDITOR");
    // Any VISUAL or EDITOR containing "vi" selects viins, and a non-empty VISUAL decides even when
    // EDITOR would say vi. Example: EDITOR=/usr/bin/vi with VISUAL unset gives viins.
    linkkeymap(ed && strstr(ed, "vi") ? viins : emacs, "main", 0);
}

}  // namespace

// Must run before any keymap lookup: sets up the name table, the default maps, the overlays and
// keybuf.
void init_keymaps()
{
    keymapnamtab = newhashtable(7, "keymapnamtab", nullptr);
    keymapnamtab->hash = hasher;
    keymapnamtab->emptytable = emptyhashtable;
    keymapnamtab->cmpnodes = strcmp;
    keymapnamtab->addnode = addhashnode;
    keymapnamtab->getnode = gethashnode2;
    keymapnamtab->getnode2 = gethashnode2;
    keymapnamtab->removenode = removehashnode;
    keymapnamtab->freenode = freekmname;
    default_keymaps();
    // The overlays have no name: only the editor selects them.
    for (Keymap *&km : overlays) {
        km = newkeymap(nullptr);
        km->flags |= KM_OVERLAY;
        // rc 1 stands for the overlays array itself, since no name refers to these maps;
        // free_keymaps drops it.
        km->rc = 1;
        bindall(km, objectbind, sizeof objectbind / sizeof *objectbind, "");
    }
    // The visual overlay adds its operators on top of the text objects both overlays share.
    bindall(overlays[OVERLAY_VISUAL], visualbind, sizeof visualbind / sizeof *visualbind, "");
    keybufsz = 20;
    keybuf = static_cast<char *>(qalloc(size_t(keybufsz)));
    keybuf[0] = '\0';
    // Starts as a counted reference to the undefined key, so getkeycmd can release it before
    // storing another.
    last_named_command = refthingy(undefkey());
}

Keymap *vioverlay(int which) { return overlays[which]; }

// Holds are released before the names are deleted, so maps named nowhere are freed by holdkeymap
// and the rest when the name table goes.
void free_keymaps()
{
    holdkeymap(&localkeymap, nullptr);
    for (Keymap *&km : overlays) {
        dropkeymap(km);
        km = nullptr;
    }
    holdkeymap(&curkeymap, nullptr);
    qsfree(curkeymapname);
    curkeymapname = nullptr;
    unrefthingy(last_named_command);
    last_named_command = nullptr;
    deletehashtable(keymapnamtab);
    keymapnamtab = nullptr;
    qfree(keybuf);
    keybuf = nullptr;
    keybufsz = 0;
}

// Points main at emacs for "emacs" and at viins for anything else; nothing happens if that keymap
// is gone.
void kedsetkeymap(const char *mode)
{
    if (Keymap *km = openkeymap(!strcmp(mode, "emacs") ? "emacs" : "viins"))
        linkkeymap(km, "main", 0);
}

// ---- the bindkey builtin ----

int bin_bindkey(char *nam, char **args, BuiltinOptions *ops, int)
{
    // Operation options exclude each other: finding a second one is an error.
    static const char opsorder[] = "ldDANmrs";
    char op = 0;
    for (const char *o = opsorder; *o; o++) {
        if (!opt_isset(ops, *o))
            continue;
        if (op) {
            qwarnnam(nam, "incompatible operation selection options", nullptr, 0);
            return 1;
        }
        op = *o;
    }
    // -e, -v, -a and -M each pick a keymap; at most one may be given, and only with no operation,
    // -m, -r or -s.
    int nkm = opt_isset(ops, 'e') + opt_isset(ops, 'v') + opt_isset(ops, 'a') + opt_isset(ops, 'M');
    if (nkm > 1) {
        qwarnnam(nam, "incompatible keymap selection options", nullptr, 0);
        return 1;
    }
    bool takeskm = !op || op == 'm' || op == 'r' || op == 's';
    if (nkm && !takeskm) {
        qwarnnam(nam, "keymap cannot be selected with -%c", nullptr, op);
        return 1;
    }
    const char *kmname = opt_isset(ops, 'e')   ? "emacs"
                         : opt_isset(ops, 'v') ? "viins"
                         : opt_isset(ops, 'a') ? "vicmd"
                         : opt_isset(ops, 'M') ? opt_arg(ops, 'M')
                                               : "main";
    Keymap *km = nullptr;
    if (takeskm) {
        km = openkeymap(kmname);
        if (!km) {
            qwarnnam(nam, "no such keymap `%s'", kmname, 0);
            return 1;
        }
        // -e and -v also make main name the chosen map, even when nothing else is done.
        if (opt_isset(ops, 'e') || opt_isset(ops, 'v'))
            linkkeymap(km, "main", 0);
    }
    int n = arrlen(args);
    // No operation and fewer than two arguments means listing: all bindings, one sequence's
    // binding, or with -p those extending a prefix.
    if (!op && n < 2) {
        if (opt_isset(ops, 'e') || opt_isset(ops, 'v'))
            return 0;
        // Listing.
        ListState st;
        st.ascmd = opt_isset(ops, 'L');
        st.kmname = kmname;
        if (opt_isset(ops, 'p')) {
            if (!n) {
                qwarnnam(nam, "option -p requires a prefix string", nullptr, 0);
                return 1;
            }
            st.prefix = decodekey(args[0]);
            // An empty prefix leaves the filter off, so everything is listed.
            st.haveprefix = !st.prefix.empty();
        } else if (n == 1) {
            std::string seq = decodekey(args[0]);
            char *str;
            Thingy *t = keybind(km, seq.c_str(), &str);
            printbinding(&st, seq, seq, t ? t : undefkey(), str);
            fflush(stdout);
            return 0;
        }
        scankeymap(km, 1, listone, &st);
        // The run still open after the last byte is printed here.
        flushrun(&st);
        fflush(stdout);
        return 0;
    }
    (void)keymapname;
    switch (op) {
    case 'l':
        if (n) {
            qwarnnam(nam, "too many arguments for -%c", nullptr, 'l');
            return 1;
        }
        {
            // -l: names sorted; with -L each keymap's first name in that order is written as
            // bindkey -N and later names as bindkey -A links to it. Example: emacs and main
            // sharing a map give "bindkey -N emacs" then "bindkey -A emacs main".
            std::vector<std::string> names;
            for (int i = 0; i < keymapnamtab->hsize; i++)
                for (HashNode *hn = keymapnamtab->nodes[i]; hn; hn = hn->next)
                    names.emplace_back(hn->nam);
            std::sort(names.begin(), names.end());
            std::vector<std::pair<Keymap *, std::string>> seen;
            for (const std::string &s : names) {
                if (opt_isset(ops, 'L')) {
                    // A name that shares its keymap with one listed before
                    // is written as a link, so the listing reads back the
                    // same (main stays the emacs or viins map).
                    Keymap *km2 = openkeymap(s.c_str());
                    const std::string *first = nullptr;
                    for (auto &p : seen)
                        if (p.first == km2)
                            first = &p.second;
                    if (first) {
                        fputs("bindkey -A ", stdout);
                        if ((*first)[0] == '-')
                            fputs("-- ", stdout);
                        quotedqputs(first->c_str(), stdout);
                        putchar(' ');
                    } else {
                        fputs("bindkey -N ", stdout);
                        if (s[0] == '-')
                            fputs("-- ", stdout);
                        seen.emplace_back(km2, s);
                    }
                    quotedqputs(s.c_str(), stdout);
                } else {
                    niceqputs(s.c_str(), stdout);
                }
                putchar('\n');
            }
            fflush(stdout);
        }
        return 0;
    case 'd':
        if (n) {
            qwarnnam(nam, "too many arguments for -%c", nullptr, 'd');
            return 1;
        }
        // Emptying the table drops every name's reference before the defaults are rebuilt; the
        // selected and local keymaps survive through their holds.
        emptyhashtable(keymapnamtab);
        default_keymaps();
        return 0;
    case 'D': {
        if (!n) {
            qwarnnam(nam, "not enough arguments for -%c", nullptr, 'D');
            return 1;
        }
        int ret = 0;
        for (; *args; args++) {
            int r = unlinkkeymap(*args, 0);
            if (r == 1)
                qwarnnam(nam, "keymap name `%s' is protected", *args, 0);
            else if (r == 2)
                qwarnnam(nam, "no such keymap `%s'", *args, 0);
            // Every name is tried; the status is 1 if any failed.
            ret |= r != 0;
        }
        return ret;
    }
    case 'A': {
        if (n != 2) {
            qwarnnam(nam, n < 2 ? "not enough arguments for -%c" : "too many arguments for -%c", nullptr, 'A');
            return 1;
        }
        Keymap *k = openkeymap(args[0]);
        if (!k) {
            qwarnnam(nam, "no such keymap `%s'", args[0], 0);
            return 1;
        }
        // The new name gets its own reference; an existing unprotected name is re-pointed.
        if (linkkeymap(k, args[1], 0)) {
            qwarnnam(nam, "keymap name `%s' is protected", args[1], 0);
            return 1;
        }
        return 0;
    }
    case 'N': {
        if (n < 1 || n > 2) {
            qwarnnam(nam, n < 1 ? "not enough arguments for -%c" : "too many arguments for -%c", nullptr, 'N');
            return 1;
        }
        // -N: the protected check comes before the copy. With a second argument the new map copies
        // that one; otherwise it starts all undefined.
        KeymapName *kn = static_cast<KeymapName *>(gethashnode2(keymapnamtab, args[0]));
        if (kn && (kn->flags & KMN_PROTECTED)) {
            qwarnnam(nam, "keymap name `%s' is protected", args[0], 0);
            return 1;
        }
        Keymap *src = nullptr;
        if (n == 2 && !(src = openkeymap(args[1]))) {
            qwarnnam(nam, "no such keymap `%s'", args[1], 0);
            return 1;
        }
        Keymap *k = newkeymap(src);
        if (linkkeymap(k, args[0], 0)) {
            // The fresh map is linked nowhere, so it is freed directly.
            freekeymap(k);
            return 1;
        }
        return 0;
    }
    case 'm': {
        if (n) {
            qwarnnam(nam, "too many arguments for -%c", nullptr, 'm');
            return 1;
        }
        if (km->flags & KM_IMMUTABLE) {
            qwarnnam(nam, "keymap `%s' is protected", kmname, 0);
            return 1;
        }
        // -m: for each metabind key, the same byte with bit 7 set gets the binding, but only where
        // that byte self-inserts or is unbound with no string. Example: "b" gives byte 0xE2, bound
        // to T_BACKWARDWORD while it still self-inserts.
        for (const Bind &b : metabind) {
            std::string k = decodekey(b.seq);
            const char *p = k.c_str();
            int byte = metachar(p) | 128;
            char s[3];
            if (imeta(static_cast<unsigned char>(byte))) {
                s[0] = char(METACHAR);
                s[1] = char(byte ^ 32);
                s[2] = '\0';
            } else {
                s[0] = char(byte);
                s[1] = '\0';
            }
            char *str;
            Thingy *cur = keybind(km, s, &str);
            if (!str && (cur == builtinthingy(T_SELFINSERT) || cur == undefkey()))
                bindkey(km, s, refthingy(builtinthingy(b.widget)), nullptr);
        }
        return 0;
    }
    default:
        break;
    }
    // Binding: -r, -s or none.
    if (op == 'r' && !n) {
        qwarnnam(nam, "not enough arguments for -%c", nullptr, 'r');
        return 1;
    }
    if (op == 's' && n < 2) {
        qwarnnam(nam, "not enough arguments for -%c", nullptr, 's');
        return 1;
    }
    // Without -r the arguments come in pairs of sequence and target; -r takes sequences only.
    if (op != 'r' && (n % 2)) {
        qwarnnam(nam, "even number of arguments required", nullptr, 0);
        return 1;
    }
    if (km->flags & KM_IMMUTABLE) {
        qwarnnam(nam, "keymap `%s' is protected", kmname, 0);
        return 1;
    }
    int ret = 0;
    while (*args) {
        char *seqarg = *args++;
        char *target = op == 'r' ? nullptr : *args++;
        std::string seq = decodekey(seqarg);
        // -r with -p: collects every sequence strictly longer than the prefix that starts with it,
        // and unbinds each only after the scan, since unbinding frees entries the scan may still
        // visit.
        if (op == 'r' && opt_isset(ops, 'p')) {
            // Every binding that extends the prefix.
            std::vector<std::string> found;
            std::string pfx = seq;
            scankeymap(
                km, 0,
                [](const char *s, Thingy *, const char *, void *d) {
                    auto *v = static_cast<std::pair<std::string *, std::vector<std::string> *> *>(d);
                    if (strlen(s) > v->first->size() && !strncmp(s, v->first->c_str(), v->first->size()))
                        v->second->emplace_back(s);
                },
                new (qhalloc(sizeof(std::pair<std::string *, std::vector<std::string> *>)))
                    std::pair<std::string *, std::vector<std::string> *>(&pfx, &found));
            for (const std::string &s : found)
                bindkey(km, s.c_str(), refthingy(undefkey()), nullptr);
            continue;
        }
        std::vector<std::string> seqs;
        // -R: the argument names a byte range, two characters or two joined by '-', and each byte
        // in it is bound separately; example: "a-z" binds 26 sequences.
        if (opt_isset(ops, 'R')) {
            const char *p = seq.c_str();
            std::vector<int> bytes;
            while (*p)
                bytes.push_back(metachar(p));
            if (!((bytes.size() == 2) || (bytes.size() == 3 && bytes[1] == '-')) || bytes.front() > bytes.back()) {
                qwarnnam(nam, "malformed key range `%s'", seqarg, 0);
                ret = 1;
                continue;
            }
            for (int b = bytes.front(); b <= bytes.back(); b++) {
                char one = char(b);
                seqs.emplace_back(metafy(&one, 1, META_HEAPDUP));
            }
        } else {
            seqs.push_back(seq);
        }
        for (const std::string &s : seqs) {
            if (s.empty()) {
                qwarnnam(nam, "cannot bind to an empty key sequence", nullptr, 0);
                ret = 1;
                continue;
            }
            Thingy *t;
            std::string str;
            // -r and -s pass undefkey, which for -s goes with the string; otherwise the target
            // names the widget.
            if (op == 'r') {
                t = refthingy(undefkey());
            } else if (op == 's') {
                t = refthingy(undefkey());
                str = decodekey(target);
            } else {
                t = rthingy(target);
            }
            bindkey(km, s.c_str(), t, op == 's' ? str.c_str() : nullptr);
        }
    }
    return ret;
}
