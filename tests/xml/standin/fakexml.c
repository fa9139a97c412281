/*
 * A stand-in for libxml2, for the tests of the binding's loading paths: it
 * exports the parser initialisation, a getProp that hands out memory, and the
 * release function as the data symbol "xmlFree" only (no "__xmlFree"
 * accessor), and lacks everything else, xmlNewDocNode among it. It counts its
 * calls; fakexml_count() reports them.
 */

#include <stdlib.h>
#include <string.h>

typedef void (*FreeFunction)(void*);

static int initialisations = 0;
static int releases = 0;

static void countedFree(void* pointer)
{
    ++releases;
    free(pointer);
}

FreeFunction xmlFree = countedFree;

void xmlInitParser(void)
{
    ++initialisations;
}

unsigned char* xmlGetProp(void const* node, unsigned char const* name)
{
    (void)node;
    (void)name;
    return (unsigned char*)strdup("stand-in");
}

int fakexml_count(char const* what)
{
    if (strcmp(what, "init") == 0) return initialisations;
    if (strcmp(what, "free") == 0) return releases;
    return -1;
}
