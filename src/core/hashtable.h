// The generic hash table.  Tables own their entries.  The tables built on
// it are declared by their owners: cmdlookup.h (commands), nametables.h
// (functions, reserved words, aliases, named directories), the parameter
// layer's params.h.
#pragma once

#include <cstdio>

struct Patprog;

struct HashNode {
    HashNode *next;
    char *nam;  // permanent metafied name, owned by the entry
    int flags;
};

constexpr int NODE_DISABLED = 1;

struct HashTable;
using HashFunc = unsigned (*)(const char *);
using TableFunc = void (*)(HashTable *);
using CompareFunc = int (*)(const char *, const char *);
using AddNodeFunc = void (*)(HashTable *, char *, void *);
using GetNodeFunc = HashNode *(*)(HashTable *, const char *);
using RemoveNodeFunc = HashNode *(*)(HashTable *, const char *);
using NodeFunc = void (*)(HashNode *);
using FreeNodeFunc = void (*)(HashNode *);
using ScanFunc = void (*)(HashNode *, int);
using PrintFunc = void (*)(HashNode *, int);
using ScanTabFunc = void (*)(HashTable *, ScanFunc, int);

struct ScanStatus;

struct HashTable {
    int hsize;
    int ct;
    HashNode **nodes;
    HashFunc hash;
    TableFunc emptytable;
    TableFunc filltable;
    CompareFunc cmpnodes;
    AddNodeFunc addnode;
    GetNodeFunc getnode;
    GetNodeFunc getnode2;
    RemoveNodeFunc removenode;
    NodeFunc disablenode;
    NodeFunc enablenode;
    FreeNodeFunc freenode;
    PrintFunc printnode;
    ScanTabFunc scantab;
    ScanStatus *scan;
};

// Printing flags shared by every table's printer and the builtins.
enum : int {
    SHOW_NAMEONLY = 0x1,
    SHOW_TYPE = 0x2,
    SHOW_LIST = 0x4,
    SHOW_KV_PAIR = 0x8,
    SHOW_INCLUDEVALUE = 0x10,
    SHOW_WHENCE_CSH = 0x20,
    SHOW_WHENCE_VERBOSE = 0x40,
    SHOW_WHENCE_SIMPLE = 0x80,
    SHOW_WHENCE_FUNCDEF = 0x200,
    SHOW_WHENCE_WORD = 0x400,
};

constexpr unsigned hasher(const char *str)
{
    unsigned h = 0;
    for (; *str; str++)
        h += (h << 5) + static_cast<unsigned char>(*str);
    return h;
}
HashTable *newhashtable(int size, const char *name, void *printinfo);
void deletehashtable(HashTable *ht);
void addhashnode(HashTable *ht, char *nam, void *nodeptr);
// Puts hn (its name set, h its hash) in a table that holds no entry of
// that name: addhashnode2's last step, and how a new table
// is filled from the shell's own tables, whose hashes the compiler took,
// with no look-up of each name.
void addnewnode(HashTable *ht, HashNode *hn, unsigned h);
HashNode *addhashnode2(HashTable *ht, char *nam, void *nodeptr);
HashNode *gethashnode(HashTable *ht, const char *nam);
HashNode *gethashnode2(HashTable *ht, const char *nam);
HashNode *removehashnode(HashTable *ht, const char *nam);
void disablehashnode(HashNode *hn);
void enablehashnode(HashNode *hn);
void emptyhashtable(HashTable *ht);
void scanhashtable(HashTable *ht, int sorted, int flags1, int flags2, ScanFunc fn, int fnflags);
int scanmatchtable(HashTable *ht, Patprog *pprog, int flags1, int flags2, ScanFunc fn, int fnflags);
// A table of the shell's names: hashed with hasher, compared with strcmp,
// with the generic operations; the owner sets the rest.
HashTable *newnametable(int size);
