// The name tables other than commands and parameters: shell functions,
// reserved words, aliases and named directories (nametables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hashtable.h"

struct Eprog;

// ---- shell functions ----
struct ShellFunc : HashNode {
    Eprog *funcdef;
};
// Flags of ShellFunc read here; the rest are the parameter layer's.
enum : int {
    PM_UNDEFINED = 0x200,
    PM_TAGGED = 0x800,
    PM_UNALIASED = 0x2000,
};

extern HashTable *shfunctab;
void createshfunctable();
ShellFunc *newshfunc();

// ---- reserved words ----
struct ReservedWord : HashNode {
    int token;
};
extern HashTable *reswdtab;
// The enabled reserved word spelt by the LEN bytes at WORD (a whole
// word), or null.  The lexer asks for every word in command position, so
// this compares against the few words with the same first byte instead of
// hashing.
ReservedWord *findreswd(const char *word, size_t len);
void createreswdtable();

// ---- aliases ----
struct AliasEntry : HashNode {
    char *text;
    int inuse;  // expanding_depth: how deeply it is being expanded now
};
constexpr int ALIASF_GLOBAL = 2;
extern HashTable *aliastab;
// A bit for each first byte of an alias name ever defined.
extern uint64_t aliasinitials[4];
inline bool mayalias(const char *word)
{
    unsigned char c = static_cast<unsigned char>(*word);
    return aliasinitials[c >> 6] >> (c & 63) & 1;
}
void createaliastable();
AliasEntry *createaliasnode(char *txt, int flags);

// ---- named directories ----
struct NamedDir : HashNode {
    char *dir;
    int diff;
};
enum : int { NDF_FROM_USERDB = 2, NDF_NO_ABBREV = 4 };
extern HashTable *nameddirtab;
void createnameddirtable();
void adduserdir(const char *s, const char *t, int flags, int always);
NamedDir *finddir(const char *s);

// The trap layer makes function entries named TRAP+signal tie into traps.
struct TrapHooks {
    int (*getsignum)(const char *name);
    HashNode *(*removetrapfn)(int sig);     // unset the trap, return its function
    void (*disabletrapfn)(int sig);
    void (*enabletrapfn)(int sig, ShellFunc *fn);
};
extern TrapHooks traphooks;

// Printing helpers the table printers share.
void printshfuncnode(HashNode *hn, int printflags);
