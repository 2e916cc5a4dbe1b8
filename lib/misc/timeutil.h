/*
 * Conversions between the Windows, C-library and Unix clocks, simple
 * calendar arithmetic, date parsing and the local time zone. Failures are
 * answers (-1, false or NULL), never messages.
 */
#ifndef LIB_MISC_TIMEUTIL_H
#define LIB_MISC_TIMEUTIL_H

#include <windows.h>

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimeParts {
   uint32_t year, month, day, hour, minute, second;
} TimeParts;

typedef struct DateParts {
   uint32_t year, month, day;
} DateParts;

typedef struct OptionalDate {
   uint8_t present;
   uint32_t year, month, day;
} OptionalDate;

typedef struct UnixTimeSpec {
   int64_t seconds;
   int32_t nanoseconds;
} UnixTimeSpec;

#define TIME_UNIX_EPOCH_FILETIME 116444736000000000ULL

int64_t Time_MkTime(struct tm *localTime);
int64_t Time_MakeLocal(const TimeParts *parts);
void Time_Now(bool local, TimeParts *parts);
void Time_UnixNowTimeval(int32_t *seconds, int32_t *microseconds);
int Time_FileTimeToUnix(uint64_t fileTime, UnixTimeSpec *out);
uint64_t Time_UnixToFileTime(const UnixTimeSpec *time);
bool Time_UnixToLocalSystemTime(int64_t seconds, SYSTEMTIME *out);
/* A new text, NULL when both flags are false or the time is refused. */
char *Time_FormatLocal(int64_t seconds, bool withDate, bool withTime);

void TimeParts_Clear(TimeParts *parts);
bool TimeParts_IsEarlier(const TimeParts *a, const TimeParts *b);
bool TimeParts_SubtractDays(TimeParts *parts, uint32_t days);
bool OptionalDate_IsEarlier(const OptionalDate *a, const OptionalDate *b);
void OptionalDate_SetAbsent(OptionalDate *date);

/* 13 entries, index 0 unused. */
const uint32_t *Date_MonthLengths(uint32_t year);
bool Date_IsValid(uint32_t year, uint32_t month, uint32_t day);
void Date_AddDays(DateParts *date, uint32_t days);
int64_t Date_DaysBetween(const DateParts *a, const DateParts *b);
uint32_t Date_DaysUntil(const DateParts *date);
/* Date_DaysUntil counted from the given today. */
uint32_t DateDaysUntilFrom(const DateParts *today, const DateParts *date);
bool Date_ParseCompact(const char *text, DateParts *out);
bool Date_FromString(const char *text, DateParts *out);

/* Index and a new copy of the standard name, or -1 and NULL. */
int32_t TimeZone_GetLocal(char **name);
int32_t TimeZone_IndexFromRegistry(const char *standardName);
/* The same search below any key (tests use a tree of their own). */
int32_t TimeZoneIndexFromKey(HKEY root, const char *subKey, const char *standardName);
/* The name points into the built-in table. */
int32_t TimeZone_LookupByOffset(int32_t offsetMinutes, const char **name);

#ifdef __cplusplus
}
#endif

#endif
