// Command look-up: the table of command names and the search of path
// (cmdlookup.cpp).
#pragma once

#include "core/hashtable.h"

struct CmdEntry : HashNode {
    char **name;     // dirslot: the element of path the command was found in
    char *fullpath;  // with CMD_HASHED
};
constexpr int CMD_HASHED = 2;

extern HashTable *cmdnamtab;
extern char **pathchecked;
extern char **path;  // the array form of PATH; the parameter layer owns it

void createcmdnamtable();
CmdEntry *hashcmd(char *arg0, char **pp);
void hashdir(char **dirp);
int isrelative(const char *s);
int iscom(const char *s);
int isreallycom(CmdEntry *cn);
char *findcmd(char *arg0, int docopy);
void fillcmdnamtable(HashTable *ht);
void emptycmdnamtable(HashTable *ht);
