// Generic hash tables: chained buckets that grow, look-up, addition and
// removal by name, and walks that callbacks may change the table under.
#include "core/core.h"
#include "expand/expand.h"

#include <algorithm>
#include <cstring>

// A scan in progress: sorted scans hold their array, unsorted ones the
// entry they will visit next, so callbacks may remove entries.
struct ScanStatus {
    int sorted;
    HashNode **tab;
    int tabsize;
    HashNode *next;
};

HashTable *newhashtable(int size, const char *, void *)
{
    HashTable *ht = qcnew<HashTable>();
    ht->hsize = size;
    ht->nodes = qcnew<HashNode *>(size_t(size));
    return ht;
}

void deletehashtable(HashTable *ht)
{
    ht->emptytable(ht);
    qfree(ht->nodes);
    qfree(ht);
}

static void expandhashtable(HashTable *ht)
{
    int osize = ht->hsize;
    HashNode **onodes = ht->nodes;
    ht->hsize = osize * 4;
    ht->nodes = qcnew<HashNode *>(size_t(ht->hsize));
    ht->ct = 0;
    for (int i = 0; i < osize; i++)
        for (HashNode *hn = onodes[i], *next; hn; hn = next) {
            next = hn->next;
            ht->addnode(ht, hn->nam, hn);
        }
    qfree(onodes);
}

HashNode *addhashnode2(HashTable *ht, char *nam, void *nodeptr)
{
    HashNode *hn = static_cast<HashNode *>(nodeptr);
    hn->nam = nam;
    unsigned h = ht->hash(nam);
    unsigned b = h % unsigned(ht->hsize);
    HashNode **pp = &ht->nodes[b];
    for (HashNode *hp = *pp; hp; pp = &hp->next, hp = hp->next) {
        if (!ht->cmpnodes(hp->nam, nam)) {
            hn->next = hp->next;
            *pp = hn;
            if (ScanStatus *s = ht->scan) {
                if (s->sorted) {
                    for (int i = 0; i < s->tabsize; i++)
                        if (s->tab[i] == hp)
                            s->tab[i] = hn;
                } else if (s->next == hp) {
                    s->next = hn;
                }
            }
            return hp;
        }
    }
    addnewnode(ht, hn, h);
    return nullptr;
}

void addnewnode(HashTable *ht, HashNode *hn, unsigned h)
{
    HashNode **head = &ht->nodes[h % unsigned(ht->hsize)];
    hn->next = *head;
    *head = hn;
    if (++ht->ct >= ht->hsize * 2 && !ht->scan)
        expandhashtable(ht);
}

void addhashnode(HashTable *ht, char *nam, void *nodeptr)
{
    if (HashNode *old = addhashnode2(ht, nam, nodeptr))
        ht->freenode(old);
}

HashNode *gethashnode2(HashTable *ht, const char *nam)
{
    unsigned h = ht->hash(nam);
    for (HashNode *hp = ht->nodes[h % unsigned(ht->hsize)]; hp; hp = hp->next)
        if (!ht->cmpnodes(hp->nam, nam))
            return hp;
    return nullptr;
}

HashNode *gethashnode(HashTable *ht, const char *nam)
{
    HashNode *hn = gethashnode2(ht, nam);
    return hn && !(hn->flags & NODE_DISABLED) ? hn : nullptr;
}

HashNode *removehashnode(HashTable *ht, const char *nam)
{
    unsigned b = ht->hash(nam) % unsigned(ht->hsize);
    HashNode **pp = &ht->nodes[b];
    for (HashNode *hp = *pp; hp; pp = &hp->next, hp = hp->next) {
        if (!ht->cmpnodes(hp->nam, nam)) {
            *pp = hp->next;
            ht->ct--;
            if (ScanStatus *s = ht->scan) {
                if (s->sorted) {
                    for (int i = 0; i < s->tabsize; i++)
                        if (s->tab[i] == hp)
                            s->tab[i] = nullptr;
                } else if (s->next == hp) {
                    s->next = hp->next;
                }
            }
            return hp;
        }
    }
    return nullptr;
}

void disablehashnode(HashNode *hn) { hn->flags |= NODE_DISABLED; }
void enablehashnode(HashNode *hn) { hn->flags &= ~NODE_DISABLED; }

void emptyhashtable(HashTable *ht)
{
    for (int i = 0; i < ht->hsize; i++) {
        for (HashNode *hn = ht->nodes[i], *next; hn; hn = next) {
            next = hn->next;
            ht->freenode(hn);
        }
        ht->nodes[i] = nullptr;
    }
    ht->ct = 0;
}

static bool wanted(HashNode *hn, int flags1, int flags2)
{
    return (!flags1 || (hn->flags & flags1)) && !(hn->flags & flags2);
}

void scanhashtable(HashTable *ht, int sorted, int flags1, int flags2, ScanFunc fn, int fnflags)
{
    if (ht->scantab) {
        ht->scantab(ht, fn, fnflags);
        return;
    }
    ScanStatus st{};
    ScanStatus *saved = ht->scan;
    ht->scan = &st;
    if (sorted) {
        // Permanent, not arena: callbacks may keep arena data of their own.
        st.sorted = 1;
        st.tabsize = ht->ct;
        st.tab = qnew<HashNode *>(size_t(ht->ct) + 1);
        int n = 0;
        for (int i = 0; i < ht->hsize; i++)
            for (HashNode *hn = ht->nodes[i]; hn; hn = hn->next)
                st.tab[n++] = hn;
        std::sort(st.tab, st.tab + n, [](HashNode *a, HashNode *b) { return qtrcmp(a->nam, b->nam) < 0; });
        for (int i = 0; i < n; i++)
            if (st.tab[i] && wanted(st.tab[i], flags1, flags2))
                fn(st.tab[i], fnflags);
        qfree(st.tab);
    } else {
        // Bucket by bucket; the record holds the next entry of the chain,
        // which removal and replacement keep right.
        for (int i = 0; i < ht->hsize; i++)
            for (HashNode *hn = ht->nodes[i]; hn; hn = st.next) {
                st.next = hn->next;
                if (wanted(hn, flags1, flags2))
                    fn(hn, fnflags);
            }
    }
    ht->scan = saved;
}

int scanmatchtable(HashTable *ht, Patprog *pprog, int flags1, int flags2, ScanFunc fn, int fnflags)
{
    int matched = 0;
    ScanStatus st{};
    ScanStatus *saved = ht->scan;
    ht->scan = &st;
    for (int i = 0; i < ht->hsize; i++)
        for (HashNode *hn = ht->nodes[i]; hn; hn = st.next) {
            st.next = hn->next;
            if (wanted(hn, flags1, flags2) && pattry(pprog, hn->nam)) {
                fn(hn, fnflags);
                matched++;
            }
        }
    ht->scan = saved;
    return matched;
}

HashTable *newnametable(int size)
{
    HashTable *ht = newhashtable(size, nullptr, nullptr);
    ht->hash = hasher;
    ht->emptytable = emptyhashtable;
    ht->cmpnodes = strcmp;
    ht->addnode = addhashnode;
    ht->getnode = gethashnode;
    ht->getnode2 = gethashnode2;
    ht->removenode = removehashnode;
    return ht;
}
