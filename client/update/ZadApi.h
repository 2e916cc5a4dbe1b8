/*
 * The update-service library libudx as the tray client uses it: the calls it
 * imports by ordinal (see udx/libudx.def), and the records and callbacks it
 * reads and builds. Only the fields named here are relied on; the reserved
 * space belongs to the library. The layouts are those of 64-bit Windows.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZadClient ZadClient;
typedef struct ZadUpdateList ZadUpdateList;

typedef struct ZadVersionTriple {
    int32_t major;
    int32_t minor;
    int32_t patch;
} ZadVersionTriple;

typedef struct ZadVersionRecord {
    void* reserved;
    const ZadVersionTriple* triple;
    uint32_t build;
} ZadVersionRecord;

typedef struct ZadUpdateItem {
    const char* id;
    const char* name;
    void* reserved1[2];
    const char* text;
    void* reserved2[3];
    const ZadVersionRecord* version;
} ZadUpdateItem;

typedef struct ZadSearchQuery {
    const char* productId;
    /* "latest" for the newest build only, NULL for every build offered. */
    const char* version;
    uint8_t reserved[184];
} ZadSearchQuery;

/* value: a percentage for progress codes, an error code for failures. */
typedef struct ZadProgressStatus {
    int32_t value;
    int32_t status;
} ZadProgressStatus;

/* Progress codes. */
enum {
    ZAD_PROGRESS_DOWNLOADING = 1,
    ZAD_PROGRESS_DOWNLOADED = 4,
    ZAD_PROGRESS_DOWNLOAD_FAILED = 5,
    ZAD_PROGRESS_INSTALLING = 6,
    ZAD_PROGRESS_INSTALLED = 7,
    ZAD_PROGRESS_INSTALL_FAILED = 8,
};

/* The status of an installation failure whose authorisation the user cancelled. */
#define ZAD_STATUS_USER_CANCELLED 12

/* Client options. */
enum {
    ZAD_OPTION_QUIET = 4,
    ZAD_OPTION_VERIFY_PEER = 17,
    ZAD_OPTION_TRUSTED_PEM = 18,
};

typedef void (*ZadPollFunction)(void* clientData);

/* kind: 0 a Windows handle, 1 a C runtime descriptor, 2 a socket; direction 0 read, 1 write. */
typedef struct ZadPollInterface {
    void* context;
    int (*addHandle)(void* context, intptr_t descriptor, int direction, int kind, ZadPollFunction f,
        void* clientData);
    int (*removeHandle)(void* context, intptr_t descriptor, int direction, int kind, ZadPollFunction f,
        void* clientData);
    int (*addTimer)(void* context, int64_t delayUs, int periodic, ZadPollFunction f, void* clientData);
    int (*removeTimer)(void* context, int periodic, ZadPollFunction f, void* clientData);
} ZadPollInterface;

typedef void (*ZadProgressCallback)(ZadClient* client, const ZadUpdateItem* item, int code,
    const ZadProgressStatus* status, void* context);
/* Answers a credentials request once: 0 when taken. NULL texts refuse the request. */
typedef int (*ZadAuthResponseFunction)(const char* user, const char* password, int flags, void* responseContext);
/* Returns 1 when the request will be answered through respond. */
typedef int (*ZadAuthRequestCallback)(ZadAuthResponseFunction respond, void* context, void* responseContext);
typedef void (*ZadConnectCallback)(ZadClient* client, int status, void* context);
typedef void (*ZadLogHandler)(int level, void* unused, const char* format, va_list args);

void zad_init(void);                                                            /* 1 */
void zad_shutdown(void);                                                        /* 2 */
ZadClient* zad_client_new(const char* productId, const char* version, const char* programFolder,
    const char* tmpFolder, const ZadPollInterface* poll, ZadProgressCallback progress,
    ZadAuthRequestCallback auth);                                               /* 3 */
void zad_client_free(ZadClient* client);                                        /* 4 */
void zad_set_log_level(int level);                                              /* 7 */
void zad_set_log_handler(ZadLogHandler handler, void* context);                 /* 8 */
int zad_client_set_option(ZadClient* client, int option, intptr_t value);       /* 9 */
int zad_client_connect(ZadClient* client, const char* url, ZadConnectCallback done, void* context); /* 18 */
int zad_client_search(ZadClient* client, int flags, const ZadSearchQuery* query, ZadUpdateList** list); /* 20 */
void zad_update_list_free(ZadUpdateList* list);                                 /* 23 */
int zad_client_download(ZadClient* client, const ZadUpdateItem* item, int flags, void* context); /* 24 */
int zad_client_install(ZadClient* client, const ZadUpdateItem* item, int mode, int reserved1, int reserved2,
    void* context);                                                             /* 26 */
const char* zad_strerror(int code);                                             /* 30 */
int zad_version_compare(const ZadVersionTriple* a, const ZadVersionTriple* b, uint16_t parts); /* 40 */
int zad_client_set_string(ZadClient* client, const char* text);                 /* 46 */
const ZadUpdateItem* zad_update_list_get(const ZadUpdateList* list, unsigned index); /* 47 */
unsigned zad_update_list_size(const ZadUpdateList* list);                       /* 48 */

#ifdef __cplusplus
}

static_assert(offsetof(ZadUpdateItem, name) == 8 && offsetof(ZadUpdateItem, text) == 32
        && offsetof(ZadUpdateItem, version) == 64,
    "update item layout");
static_assert(offsetof(ZadVersionRecord, triple) == 8 && offsetof(ZadVersionRecord, build) == 16,
    "version record layout");
static_assert(sizeof(ZadSearchQuery) == 200, "search query size");
#endif
