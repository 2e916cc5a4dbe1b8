/*
 * Converts between calendar parts, Unix seconds and Windows FILETIME counts, formats local times
 * with the user's locale, steps dates one day at a time, parses dates from strings, and finds the
 * local time zone's index. All day arithmetic goes through date_next_day and the leap-aware month
 * tables, so adding, counting and subtracting days share one calendar. To find the time zone, the
 * code takes the standard name from GetTimeZoneInformation and searches the registry's zone keys
 * for a matching Std value. When that fails, it falls back on the offset table.
 */
#include "lib/misc/timeutil.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lib/memory/mem.h"
#include "lib/misc/win32u.h"
#include "lib/misc/win32uRegistry.h"
#include "lib/string/str.h"

/* Entry 0 is padding so a 1-based month indexes the table directly; February is the only entry
   that differs between the two tables. */
static const uint32_t monthsCommon[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static const uint32_t monthsLeap[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/* offset is in minutes east of UTC, which matches the negated Bias that TimeZone_GetLocal passes
   in; index is the value handed back to callers. */
typedef struct TimeZoneRow {
   int32_t index;
   const char *name;
   int32_t offset;
} TimeZoneRow;

/* Lookup by offset takes the first row that matches, so when several zones share an offset the
   earlier row wins; for example, -300 yields 35. */
static const TimeZoneRow timeZones[] = {
   {0, "Dateline Standard Time", -720}, {1, "Samoa Standard Time", -660},
   {2, "Hawaiian Standard Time", -600}, {3, "Alaskan Standard Time", -540},
   {4, "Pacific Standard Time", -480}, {10, "Mountain Standard Time", -420},
   {13, "Mountain Standard Time (Mexico)", -420}, {15, "US Mountain Standard Time", -420},
   {20, "Central Standard Time", -360}, {25, "Canada Central Standard Time", -360},
   {30, "Central Standard Time (Mexico)", -360}, {33, "Central America Standard Time", -360},
   {35, "Eastern Standard Time", -300}, {40, "US Eastern Standard Time", -300},
   {45, "SA Pacific Standard Time", -300}, {50, "Atlantic Standard Time", -240},
   {55, "SA Western Standard Time", -240}, {56, "Pacific SA Standard Time", -240},
   {60, "Newfoundland Standard Time", -210}, {65, "E. South America Standard Time", -180},
   {70, "SA Eastern Standard Time", -180}, {73, "Greenland Standard Time", -180},
   {75, "Mid-Atlantic Standard Time", -120}, {80, "Azores Standard Time", -60},
   {83, "Cape Verde Standard Time", -60}, {85, "GMT Standard Time", 0},
   {90, "Greenwich Standard Time", 0}, {110, "W. Europe Standard Time", 60},
   {95, "Central Europe Standard Time", 60}, {100, "Central European Standard Time", 60},
   {105, "Romance Standard Time", 60}, {113, "W. Central Africa Standard Time", 60},
   {115, "E. Europe Standard Time", 120}, {120, "Egypt Standard Time", 120},
   {125, "FLE Standard Time", 120}, {130, "GTB Standard Time", 120},
   {135, "Israel Standard Time", 120}, {140, "South Africa Standard Time", 120},
   {145, "Russian Standard Time", 180}, {150, "Arab Standard Time", 180},
   {155, "E. Africa Standard Time", 180}, {158, "Arabic Standard Time", 180},
   {160, "Iran Standard Time", 210}, {165, "Arabian Standard Time", 240},
   {170, "Caucasus Standard Time", 240}, {175, "Afghanistan Standard Time", 270},
   {180, "Ekaterinburg Standard Time", 300}, {185, "West Asia Standard Time", 300},
   {190, "India Standard Time", 330}, {193, "Nepal Standard Time", 345},
   {195, "Central Asia Standard Time", 360}, {200, "Sri Lanka Standard Time", 360},
   {201, "N. Central Asia Standard Time", 360}, {203, "Myanmar Standard Time", 390},
   {205, "SE Asia Standard Time", 420}, {207, "North Asia Standard Time", 420},
   {210, "China Standard Time", 480}, {215, "Singapore Standard Time", 480},
   {220, "Taipei Standard Time", 480}, {225, "W. Australia Standard Time", 480},
   {227, "North Asia East Standard Time", 480}, {230, "Korea Standard Time", 540},
   {235, "Tokyo Standard Time", 540}, {240, "Yakutsk Standard Time", 540},
   {245, "AUS Central Standard Time", 570}, {250, "Cen. Australia Standard Time", 570},
   {255, "AUS Eastern Standard Time", 600}, {260, "E. Australia Standard Time", 600},
   {265, "Tasmania Standard Time", 600}, {270, "Vladivostok Standard Time", 600},
   {275, "West Pacific Standard Time", 600}, {280, "Central Pacific Standard Time", 660},
   {285, "Fiji Standard Time", 720}, {290, "New Zealand Standard Time", 720},
   {300, "Tonga Standard Time", 780},
};

int64_t
Time_MkTime(struct tm *localTime)
{
   return _mktime64(localTime);
}

int64_t
Time_MakeLocal(const TimeParts *parts)
{
   struct tm t;

   memset(&t, 0, sizeof t);
   t.tm_mday = (int)parts->day;
   t.tm_mon = (int)parts->month - 1;
   t.tm_year = (int)parts->year - 1900;
   t.tm_hour = (int)parts->hour;
   t.tm_min = (int)parts->minute;
   t.tm_sec = (int)parts->second;
   /* With tm_isdst set to -1, _mktime64 decides whether daylight saving applies, and it normalises
      out-of-range fields instead of rejecting them. */
   t.tm_isdst = -1;
   return _mktime64(&t);
}

void
Time_Now(bool local, TimeParts *parts)
{
   SYSTEMTIME st;

   if (local) {
      GetLocalTime(&st);
   } else {
      GetSystemTime(&st);
   }
   parts->year = st.wYear;
   parts->month = st.wMonth;
   parts->day = st.wDay;
   parts->hour = st.wHour;
   parts->minute = st.wMinute;
   parts->second = st.wSecond;
}

void
Time_UnixNowTimeval(int32_t *seconds, int32_t *microseconds)
{
   FILETIME ft;
   uint64_t micros;

   GetSystemTimeAsFileTime(&ft);
   /* The FILETIME is a count of 100 ns ticks, so subtracting TIME_UNIX_EPOCH_FILETIME and dividing
      by 10 gives microseconds since the Unix epoch. */
   micros = ((((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime) - TIME_UNIX_EPOCH_FILETIME) /
            10;
   *seconds = (int32_t)(micros / 1000000);
   *microseconds = (int32_t)(micros % 1000000);
}

int
Time_FileTimeToUnix(uint64_t fileTime, UnixTimeSpec *out)
{
   uint64_t t;

   /* A time before the epoch gives -1 and a zeroed result instead of a negative time. */
   if (fileTime < TIME_UNIX_EPOCH_FILETIME) {
      out->seconds = 0;
      out->nanoseconds = 0;
      return -1;
   }
   t = fileTime - TIME_UNIX_EPOCH_FILETIME;
   out->seconds = (int64_t)(t / 10000000);
   /* The remainder is in 100 ns ticks, so the nanoseconds fall in 0 .. 999999900. */
   out->nanoseconds = (int32_t)(t % 10000000) * 100;
   return 0;
}

uint64_t
Time_UnixToFileTime(const UnixTimeSpec *time)
{
   /* Nanoseconds are truncated to whole ticks, so 150 ns becomes one tick. */
   return (uint64_t)(time->seconds + 11644473600LL) * 10000000 +
          (uint64_t)time->nanoseconds / 100;
}

bool
Time_UnixToLocalSystemTime(int64_t seconds, SYSTEMTIME *out)
{
   __time64_t t = seconds;
   struct tm *tm;

   /* The unsigned cast rejects negative seconds along with values past the limit, before
      _localtime64 is ever called. */
   if ((uint64_t)seconds > 32482080000ULL) {
      return false;
   }
   tm = _localtime64(&t);
   /* Every field is range-checked before it is narrowed to WORD. The wrapped tm_year test accepts
      only -299 .. 28927, which means years 1601 .. 30827. */
   if (tm == NULL || (uint32_t)(tm->tm_year + 299) > 29226 || tm->tm_mon < 0 ||
       tm->tm_mon > 11 || tm->tm_wday < 0 || tm->tm_wday > 6 || tm->tm_mday < 1 ||
       tm->tm_mday > 31 || tm->tm_hour < 0 || tm->tm_hour > 23 || tm->tm_min < 0 ||
       tm->tm_min > 59 || tm->tm_sec < 0 || tm->tm_sec > 60) {
      return false;
   }
   out->wYear = (WORD)(tm->tm_year + 1900);
   out->wMonth = (WORD)(tm->tm_mon + 1);
   out->wDayOfWeek = (WORD)tm->tm_wday;
   out->wDay = (WORD)tm->tm_mday;
   out->wHour = (WORD)tm->tm_hour;
   out->wMinute = (WORD)tm->tm_min;
   out->wSecond = (WORD)tm->tm_sec;
   out->wMilliseconds = 0;
   return true;
}

char *
Time_FormatLocal(int64_t seconds, bool withDate, bool withTime)
{
   SYSTEMTIME st;
   char date[100] = "";
   char time[100] = "";

   /* Asking for neither part returns NULL, and so does a time that fails to convert. */
   if ((!withDate && !withTime) || !Time_UnixToLocalSystemTime(seconds, &st)) {
      return NULL;
   }
   if (withDate) {
      Win32U_GetDateFormat(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, NULL, date, sizeof date);
   }
   if (withTime) {
      Win32U_GetTimeFormat(LOCALE_USER_DEFAULT, 0, &st, NULL, time, sizeof time);
   }
   if (withDate && withTime) {
      return Str_SafeAllocFormat(NULL, "%s %s", date, time);
   }
   return Str_SafeAllocFormat(NULL, "%s", withDate ? date : time);
}

void
TimeParts_Clear(TimeParts *parts)
{
   memset(parts, 0, sizeof *parts);
}

bool
TimeParts_IsEarlier(const TimeParts *a, const TimeParts *b)
{
   /* Fields are compared from most significant to least, so the first difference decides; equal
      parts count as not earlier. */
   const uint32_t fa[6] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
   const uint32_t fb[6] = {b->year, b->month, b->day, b->hour, b->minute, b->second};
   int i;

   for (i = 0; i < 6; i++) {
      if (fa[i] != fb[i]) {
         return fa[i] < fb[i];
      }
   }
   return false;
}

bool
OptionalDate_IsEarlier(const OptionalDate *a, const OptionalDate *b)
{
   /* An absent date is never earlier than anything, and a present date is always earlier than an
      absent one, so absent dates sort last. */
   if (!a->present) {
      return false;
   }
   if (!b->present) {
      return true;
   }
   if (a->year != b->year) {
      return a->year < b->year;
   }
   if (a->month != b->month) {
      return a->month < b->month;
   }
   return a->day < b->day;
}

void
OptionalDate_SetAbsent(OptionalDate *date)
{
   date->present = 0;
}

static bool
date_is_leap(uint32_t year)
{
   /* Under this rule 2000 is a leap year, 1900 is not, and 2024 is. */
   return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

const uint32_t *
Date_MonthLengths(uint32_t year)
{
   return date_is_leap(year) ? monthsLeap : monthsCommon;
}

bool
Date_IsValid(uint32_t year, uint32_t month, uint32_t day)
{
   /* The short-circuit checks month before indexing, so the table lookup never goes out of range. */
   return year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
          day <= Date_MonthLengths(year)[month];
}

static void
date_next_day(uint32_t *year, uint32_t *month, uint32_t *day)
{
   (*day)++;
   /* A month outside 1 .. 12 is never used as an index and rolls over to the first of the next
      month. For example, 28 Feb 2023 steps to 1 Mar, while 28 Feb 2024 steps to 29 Feb. */
   if (*month < 1 || *month > 12 || *day > Date_MonthLengths(*year)[*month]) {
      *day = 1;
      (*month)++;
      if (*month > 12) {
         *month = 1;
         (*year)++;
      }
   }
}

void
Date_AddDays(DateParts *date, uint32_t days)
{
   /* Each day costs one step, so the time taken grows linearly with days. */
   while (days-- > 0) {
      date_next_day(&date->year, &date->month, &date->day);
   }
}

static int
date_compare(const DateParts *a, const DateParts *b)
{
   if (a->year != b->year) {
      return a->year < b->year ? -1 : 1;
   }
   if (a->month != b->month) {
      return a->month < b->month ? -1 : 1;
   }
   if (a->day != b->day) {
      return a->day < b->day ? -1 : 1;
   }
   return 0;
}

int64_t
Date_DaysBetween(const DateParts *a, const DateParts *b)
{
   DateParts from = *a;
   int64_t count = 0;
   int cmp = date_compare(a, b);

   if (cmp == 0) {
      return 0;
   }
   if (cmp > 0) {
      /* A later a is handled by swapping and negating, so the loop below only walks forward. */
      return -Date_DaysBetween(b, a);
   }
   /* Stepping until no longer earlier, not until equal: a date that is not
    * valid (the 30th of February) would never be met. */
   while (date_compare(&from, b) < 0) {
      date_next_day(&from.year, &from.month, &from.day);
      count++;
   }
   return count;
}

uint32_t
DateDaysUntilFrom(const DateParts *today, const DateParts *date)
{
   DateParts current = *today;
   uint32_t count = 0;

   /* Dates on or before today give 0. Once the count passes 4096 the function stops and returns
      4097, so a distant date costs at most 4097 steps. */
   while (current.year <= date->year && date_compare(&current, date) < 0) {
      date_next_day(&current.year, &current.month, &current.day);
      if (++count > 4096) {
         return 4097;
      }
   }
   return count;
}

uint32_t
Date_DaysUntil(const DateParts *date)
{
   TimeParts now;
   DateParts today;

   /* Local time is used, so the count changes at local midnight. */
   Time_Now(true, &now);
   today.year = now.year;
   today.month = now.month;
   today.day = now.day;
   return DateDaysUntilFrom(&today, date);
}

bool
TimeParts_SubtractDays(TimeParts *t, uint32_t n)
{
   /* The start date is first estimated with 365-day years and 30-day months, padding n by two days
      per year plus three. For example, n = 400 gives e = 405, which means one year, one month and
      10 days back. */
   int64_t e = (int64_t)n + 2 * ((int64_t)n / 365) + 3;
   int64_t years = e / 365;
   int64_t r = e % 365;
   int64_t months = r / 30;
   int64_t day = (int64_t)t->day - r % 30;
   int64_t month;
   int64_t year;
   TimeParts estimate;
   TimeParts probe;
   DateParts probeDate;

   /* A day at or below zero borrows whole 30-day months until it is positive, and a month at or
      below zero borrows years the same way. */
   if (day <= 0) {
      int64_t k = -day / 30 + 1;

      months += k;
      day += 30 * k;
   }
   month = (int64_t)t->month - months;
   if (month <= 0) {
      int64_t k = -month / 12 + 1;

      years += k;
      month += 12 * k;
   }
   year = (int64_t)t->year - years;
   if (year <= 0) {
      return false;
   }
   /* Clamping February to 28 days makes the estimate a real date in any year. */
   if (month == 2 && day > 28) {
      day = 28;
   }

   estimate = *t;
   estimate.year = (uint32_t)year;
   estimate.month = (uint32_t)month;
   estimate.day = (uint32_t)day;
   probe = estimate;
   probeDate.year = probe.year;
   probeDate.month = probe.month;
   probeDate.day = probe.day;
   /* The correction only moves forward: while estimate + n days still falls before t, both step
      one day. The time-of-day fields come from t, so only the date decides the comparison. */
   Date_AddDays(&probeDate, n);
   probe.year = probeDate.year;
   probe.month = probeDate.month;
   probe.day = probeDate.day;
   while (TimeParts_IsEarlier(&probe, t)) {
      date_next_day(&probe.year, &probe.month, &probe.day);
      date_next_day(&estimate.year, &estimate.month, &estimate.day);
   }
   t->year = estimate.year;
   t->month = estimate.month;
   t->day = estimate.day;
   return true;
}

static bool
date_parse_field(const char *text, size_t length, uint32_t *out)
{
   char field[5];
   char *end;
   long value;

   /* Every call here passes 4 or 2, so field always has room for the terminator; the copy makes
      strtol stop at the end of the field. */
   memcpy(field, text, length);
   field[length] = '\0';
   value = strtol(field, &end, 10);
   if (*end != '\0' || value < 0) {
      return false;
   }
   *out = (uint32_t)value;
   return true;
}

bool
Date_ParseCompact(const char *text, DateParts *out)
{
   DateParts d;
   int i;

   /* The input must be exactly eight digits, YYYYMMDD, and the digit check keeps signs and spaces
      away from strtol. */
   if (text == NULL || strlen(text) != 8) {
      return false;
   }
   for (i = 0; i < 8; i++) {
      if (text[i] < '0' || text[i] > '9') {
         return false;
      }
   }
   if (!date_parse_field(text, 4, &d.year) || !date_parse_field(text + 4, 2, &d.month) ||
       !date_parse_field(text + 6, 2, &d.day) || !Date_IsValid(d.year, d.month, d.day)) {
      return false;
   }
   *out = d;
   return true;
}

bool
Date_FromString(const char *text, DateParts *out)
{
   char compact[9];

   /* A ten-character string is read as YYYY?MM?DD with any separators, so "2024-03-05" becomes
      "20240305"; any other length is passed on unchanged. */
   if (text != NULL && strlen(text) == 10) {
      memcpy(compact, text, 4);
      memcpy(compact + 4, text + 5, 2);
      memcpy(compact + 6, text + 8, 2);
      compact[8] = '\0';
      return Date_ParseCompact(compact, out);
   }
   return Date_ParseCompact(text, out);
}

/* Searches the zone subkeys under root\subKey for one whose Std value equals standardName and
   returns its Index value, or -1 if none matches. */
int32_t
TimeZoneIndexFromKey(HKEY root, const char *subKey, const char *standardName)
{
   HKEY zones;
   DWORD i;
   int32_t answer = -1;

   if (Win32U_RegOpenKeyEx(root, subKey, 0, KEY_READ, &zones) != ERROR_SUCCESS) {
      return -1;
   }
   for (i = 0; answer < 0; i++) {
      char name[256];
      DWORD nameSize = sizeof name;
      HKEY zone;
      LSTATUS status = Win32U_RegEnumKeyEx(zones, i, name, &nameSize, NULL, NULL, NULL, NULL);

      /* A subkey name too long for the buffer is skipped, and i still advances. */
      if (status == ERROR_MORE_DATA) {
         continue;
      }
      if (status != ERROR_SUCCESS) {
         break;
      }
      /* A zone that does not open is skipped; the caller falls back on the offset anyway. */
      if (Win32U_RegOpenKeyEx(zones, name, 0, KEY_READ, &zone) == ERROR_SUCCESS) {
         DWORD size = 0;

         if (Win32U_RegQueryValueEx(zone, "Std", NULL, NULL, NULL, &size) == ERROR_SUCCESS) {
            /* One byte beyond the reported size leaves room for a terminator even if the stored
               string lacks one. */
            char *std = Mem_CallocOrPanic(1, (size_t)size + 1);
            DWORD index;

            if (Win32U_RegQueryValueEx(zone, "Std", NULL, NULL, (BYTE *)std, &size) ==
                   ERROR_SUCCESS &&
                strcmp(std, standardName) == 0 &&
                Win32U_RegQueryDword(zone, "Index", &index) == ERROR_SUCCESS) {
               answer = (int32_t)index;
            }
            free(std);
         }
         RegCloseKey(zone);
      }
   }
   RegCloseKey(zones);
   return answer;
}

int32_t
TimeZone_IndexFromRegistry(const char *standardName)
{
   return TimeZoneIndexFromKey(HKEY_LOCAL_MACHINE,
                               "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
                               standardName);
}

int32_t
TimeZone_LookupByOffset(int32_t offsetMinutes, const char **name)
{
   size_t i;

   for (i = 0; i < sizeof timeZones / sizeof *timeZones; i++) {
      if (timeZones[i].offset == offsetMinutes) {
         if (name != NULL) {
            *name = timeZones[i].name;
         }
         return timeZones[i].index;
      }
   }
   return -1;
}

int32_t
TimeZone_GetLocal(char **name)
{
   TIME_ZONE_INFORMATION info;
   const char *tableName;
   char *std;
   int32_t index;

   *name = NULL;
   /* *name stays NULL on every failure path. */
   if (GetTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) {
      return -1;
   }
   /* StandardName is a fixed 32-character array that may be unterminated, so wcsnlen bounds its
      length. */
   std = Win32U_FromWide(info.StandardName, wcsnlen(info.StandardName, 32));
   if (std != NULL) {
      /* On a registry match the converted name passes to the caller; otherwise it is freed and the
         offset table decides. */
      index = TimeZone_IndexFromRegistry(std);
      if (index >= 0) {
         *name = std;
         return index;
      }
      free(std);
   }
   /* Bias is the minutes added to local time to reach UTC, so its negation is the offset east that
      the table stores. */
   index = TimeZone_LookupByOffset(-info.Bias, &tableName);
   /* The table name is duplicated so that *name is a heap string on both success paths. */
   if (index >= 0) {
      *name = Mem_StrdupOrPanic(tableName);
   }
   return index;
}
