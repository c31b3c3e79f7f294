/* A host as its developer writes one: C, skf.h included, linked with -lskf
 * (the import library on Windows), every call made through the header's
 * declarations with nothing loaded by hand. It lists the devices, opens the
 * first, reads its information and a few random bytes, and closes it. */
#include <stdio.h>

#include "skf.h"

static int Failed(const char* what, ULONG rv) {
    if (rv == SAR_OK) return 0;
    fprintf(stderr, "%s: 0x%08lX\n", what, (unsigned long)rv);
    return 1;
}

int main(void) {
    char names[1024];
    ULONG size = sizeof(names);
    DEVHANDLE dev = NULL;
    DEVINFO info;
    BYTE random[16];
    if (Failed("SKF_EnumDev", SKF_EnumDev(TRUE, names, &size))) return 1;
    if (size < 2 || names[0] == '\0') {
        fprintf(stderr, "no device listed\n");
        return 1;
    }
    if (Failed("SKF_ConnectDev", SKF_ConnectDev(names, &dev))) return 1;
    if (Failed("SKF_GetDevInfo", SKF_GetDevInfo(dev, &info))) return 1;
    if (Failed("SKF_GenRandom", SKF_GenRandom(dev, random, sizeof(random)))) return 1;
    if (Failed("SKF_DisConnectDev", SKF_DisConnectDev(dev))) return 1;
    printf("linked host: device %s, label %.32s\n", names, (const char*)info.Label);
    return 0;
}
