/*
 * Time utilities: conversions between Windows, C library and Unix times,
 * calendar arithmetic on dates, date parsing, local date and time texts and
 * the local time zone's Windows index. Keeps no state; any thread. New
 * strings belong to the caller, who frees them with free.
 */
#ifndef LIB_MISC_TIMEUTIL_H
#define LIB_MISC_TIMEUTIL_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>
#include <windows.h>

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
   uint32_t nanoseconds;
} UnixTimeSpec;

int64_t Time_MkTime(struct tm *localTime);
int64_t Time_MakeLocal(const TimeParts *parts);
void Time_Now(bool local, TimeParts *parts);
void Time_UnixNowTimeval(int32_t *seconds, int32_t *microseconds);
/* -1 and a zero time for a FILETIME before 1970. */
int Time_FileTimeToUnix(uint64_t fileTime, UnixTimeSpec *unixTime);
uint64_t Time_UnixToFileTime(const UnixTimeSpec *unixTime);
bool Time_UnixToLocalSystemTime(int64_t seconds, SYSTEMTIME *systemTime);
char *Time_FormatLocal(int64_t seconds, bool withDate, bool withTime);

void TimeParts_Clear(TimeParts *parts);
bool TimeParts_IsEarlier(const TimeParts *a, const TimeParts *b);
bool TimeParts_SubtractDays(TimeParts *parts, uint32_t days);
bool OptionalDate_IsEarlier(const OptionalDate *a, const OptionalDate *b);
void OptionalDate_SetAbsent(OptionalDate *date);

/* Indexed by month 1-12. */
const uint32_t *Date_MonthLengths(uint32_t year);
bool Date_IsValid(uint32_t year, uint32_t month, uint32_t day);
void Date_AddDays(DateParts *date, uint32_t days);
int64_t Date_DaysBetween(const DateParts *a, const DateParts *b);
/* 0 when today or past; 4097 when more than 4096 days ahead. */
uint32_t Date_DaysUntil(const DateParts *date);
bool Date_ParseCompact(const char *text, DateParts *date);
bool Date_FromString(const char *text, DateParts *date);

int32_t TimeZone_GetLocal(char **name);
int32_t TimeZone_IndexFromRegistry(const char *standardName);
/* *name points into the built-in table. */
int32_t TimeZone_LookupByOffset(int32_t offsetMinutes, const char **name);

#ifdef __cplusplus
}
#endif

#endif
