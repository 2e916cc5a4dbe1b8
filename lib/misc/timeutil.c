#include "lib/misc/timeutil.h"

#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/win32u.h"
#include "lib/misc/win32uRegistry.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

#define UNIX_EPOCH_FILETIME 116444736000000000ULL

static const uint32_t commonMonths[13] = { 0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
static const uint32_t leapMonths[13] = { 0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

static const struct {
   int32_t index;
   const char *name;
   int32_t offset;
} timeZones[] = {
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
   struct tm local;

   memset(&local, 0, sizeof local);
   local.tm_mday = (int)parts->day;
   local.tm_mon = (int)parts->month - 1;
   local.tm_year = (int)parts->year - 1900;
   local.tm_hour = (int)parts->hour;
   local.tm_min = (int)parts->minute;
   local.tm_sec = (int)parts->second;
   local.tm_isdst = -1;
   return _mktime64(&local);
}

void
Time_Now(bool local, TimeParts *parts)
{
   SYSTEMTIME now;

   if (local) {
      GetLocalTime(&now);
   } else {
      GetSystemTime(&now);
   }
   parts->year = now.wYear;
   parts->month = now.wMonth;
   parts->day = now.wDay;
   parts->hour = now.wHour;
   parts->minute = now.wMinute;
   parts->second = now.wSecond;
}

void
Time_UnixNowTimeval(int32_t *seconds, int32_t *microseconds)
{
   FILETIME now;
   uint64_t micros;

   GetSystemTimeAsFileTime(&now);
   micros = ((((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime) - UNIX_EPOCH_FILETIME) /
            10;
   *seconds = (int32_t)(micros / 1000000);
   *microseconds = (int32_t)(micros % 1000000);
}

int
Time_FileTimeToUnix(uint64_t fileTime, UnixTimeSpec *unixTime)
{
   uint64_t t;

   if (fileTime < UNIX_EPOCH_FILETIME) {
      unixTime->seconds = 0;
      unixTime->nanoseconds = 0;
      return -1;
   }
   t = fileTime - UNIX_EPOCH_FILETIME;
   unixTime->seconds = (int64_t)(t / 10000000);
   unixTime->nanoseconds = (uint32_t)(t % 10000000) * 100;
   return 0;
}

uint64_t
Time_UnixToFileTime(const UnixTimeSpec *unixTime)
{
   return ((uint64_t)unixTime->seconds + 11644473600ULL) * 10000000 + unixTime->nanoseconds / 100;
}

bool
Time_UnixToLocalSystemTime(int64_t seconds, SYSTEMTIME *systemTime)
{
   __time64_t value = seconds;
   struct tm *local;

   if ((uint64_t)seconds > 32482080000ULL) {
      return false;
   }
   local = _localtime64(&value);
   if (local == NULL || (uint32_t)(local->tm_year + 299) > 29226 || local->tm_mon < 0 ||
       local->tm_mon > 11 || local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mday < 1 ||
       local->tm_mday > 31 || local->tm_hour < 0 || local->tm_hour > 23 || local->tm_min < 0 ||
       local->tm_min > 59 || local->tm_sec < 0 || local->tm_sec > 60) {
      return false;
   }
   systemTime->wYear = (WORD)(local->tm_year + 1900);
   systemTime->wMonth = (WORD)(local->tm_mon + 1);
   systemTime->wDayOfWeek = (WORD)local->tm_wday;
   systemTime->wDay = (WORD)local->tm_mday;
   systemTime->wHour = (WORD)local->tm_hour;
   systemTime->wMinute = (WORD)local->tm_min;
   systemTime->wSecond = (WORD)local->tm_sec;
   systemTime->wMilliseconds = 0;
   return true;
}

char *
Time_FormatLocal(int64_t seconds, bool withDate, bool withTime)
{
   SYSTEMTIME local;
   char date[100] = "";
   char time[100] = "";

   if ((!withDate && !withTime) || !Time_UnixToLocalSystemTime(seconds, &local)) {
      return NULL;
   }
   if (withDate) {
      Win32U_GetDateFormat(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, NULL, date, sizeof date);
   }
   if (withTime) {
      Win32U_GetTimeFormat(LOCALE_USER_DEFAULT, 0, &local, NULL, time, sizeof time);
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
   const uint32_t left[6] = { a->year, a->month, a->day, a->hour, a->minute, a->second };
   const uint32_t right[6] = { b->year, b->month, b->day, b->hour, b->minute, b->second };
   int i;

   for (i = 0; i < 6; i++) {
      if (left[i] != right[i]) {
         return left[i] < right[i];
      }
   }
   return false;
}

const uint32_t *
Date_MonthLengths(uint32_t year)
{
   bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;

   return leap ? leapMonths : commonMonths;
}

bool
Date_IsValid(uint32_t year, uint32_t month, uint32_t day)
{
   return year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
          day <= Date_MonthLengths(year)[month];
}

static void
date_next_day(uint32_t *year, uint32_t *month, uint32_t *day)
{
   (*day)++;
   if (*day > Date_MonthLengths(*year)[*month]) {
      *day = 1;
      if (++*month > 12) {
         *month = 1;
         (*year)++;
      }
   }
}

void
Date_AddDays(DateParts *date, uint32_t days)
{
   uint32_t i;

   for (i = 0; i < days; i++) {
      date_next_day(&date->year, &date->month, &date->day);
   }
}

static bool
date_before(const DateParts *a, const DateParts *b)
{
   if (a->year != b->year) {
      return a->year < b->year;
   }
   if (a->month != b->month) {
      return a->month < b->month;
   }
   return a->day < b->day;
}

int64_t
Date_DaysBetween(const DateParts *a, const DateParts *b)
{
   DateParts from = *a;
   int64_t count = 0;

   if (date_before(b, a)) {
      return -Date_DaysBetween(b, a);
   }
   while (date_before(&from, b)) {
      date_next_day(&from.year, &from.month, &from.day);
      count++;
   }
   return count;
}

uint32_t
Date_DaysUntil(const DateParts *date)
{
   TimeParts now;
   DateParts current;
   uint32_t count = 0;

   Time_Now(true, &now);
   current.year = now.year;
   current.month = now.month;
   current.day = now.day;
   while (current.year <= date->year && date_before(&current, date)) {
      date_next_day(&current.year, &current.month, &current.day);
      if (++count > 4096) {
         return 4097;
      }
   }
   return count;
}

bool
TimeParts_SubtractDays(TimeParts *parts, uint32_t days)
{
   int64_t estimate = (int64_t)days + 2 * (days / 365) + 3;
   int64_t years = estimate / 365;
   int64_t rest = estimate % 365;
   int64_t months = rest / 30;
   int64_t day = (int64_t)parts->day - rest % 30;
   int64_t month;
   int64_t year;
   TimeParts result;
   TimeParts probe;
   DateParts probeDate;

   if (day <= 0) {
      int64_t borrow = (-day) / 30 + 1;

      months += borrow;
      day += 30 * borrow;
   }
   month = (int64_t)parts->month - months;
   if (month <= 0) {
      int64_t borrow = (-month) / 12 + 1;

      years += borrow;
      month += 12 * borrow;
   }
   year = (int64_t)parts->year - years;
   if (year <= 0) {
      return false;
   }
   if (month == 2 && day > 28) {
      day = 28;
   }
   result = *parts;
   result.year = (uint32_t)year;
   result.month = (uint32_t)month;
   result.day = (uint32_t)day;
   /* The estimate may name a day the month lacks (31 April): start from a real one. */
   if (result.day > Date_MonthLengths(result.year)[result.month]) {
      result.day = Date_MonthLengths(result.year)[result.month];
   }

   probe = result;
   probeDate.year = probe.year;
   probeDate.month = probe.month;
   probeDate.day = probe.day;
   Date_AddDays(&probeDate, days);
   probe.year = probeDate.year;
   probe.month = probeDate.month;
   probe.day = probeDate.day;
   while (TimeParts_IsEarlier(&probe, parts)) {
      date_next_day(&probe.year, &probe.month, &probe.day);
      date_next_day(&result.year, &result.month, &result.day);
   }
   parts->year = result.year;
   parts->month = result.month;
   parts->day = result.day;
   return true;
}

bool
OptionalDate_IsEarlier(const OptionalDate *a, const OptionalDate *b)
{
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
date_field(const char *text, size_t length, uint32_t *value)
{
   char field[5];
   char *end;
   long parsed;

   memcpy(field, text, length);
   field[length] = '\0';
   parsed = strtol(field, &end, 10);
   if (*end != '\0' || parsed < 0) {
      return false;
   }
   *value = (uint32_t)parsed;
   return true;
}

bool
Date_ParseCompact(const char *text, DateParts *date)
{
   DateParts parsed;
   int i;

   if (text == NULL || strlen(text) != 8) {
      return false;
   }
   for (i = 0; i < 8; i++) {
      if (text[i] < '0' || text[i] > '9') {
         return false;
      }
   }
   if (!date_field(text, 4, &parsed.year) || !date_field(text + 4, 2, &parsed.month) ||
       !date_field(text + 6, 2, &parsed.day) ||
       !Date_IsValid(parsed.year, parsed.month, parsed.day)) {
      return false;
   }
   *date = parsed;
   return true;
}

bool
Date_FromString(const char *text, DateParts *date)
{
   char compact[9];

   if (text != NULL && strlen(text) == 10) {
      memcpy(compact, text, 4);
      memcpy(compact + 4, text + 5, 2);
      memcpy(compact + 6, text + 8, 2);
      compact[8] = '\0';
      return Date_ParseCompact(compact, date);
   }
   return Date_ParseCompact(text, date);
}

int32_t
TimeZone_LookupByOffset(int32_t offsetMinutes, const char **name)
{
   size_t i;

   for (i = 0; i < sizeof timeZones / sizeof timeZones[0]; i++) {
      if (timeZones[i].offset == offsetMinutes) {
         *name = timeZones[i].name;
         return timeZones[i].index;
      }
   }
   return -1;
}

int32_t
TimeZone_IndexFromRegistry(const char *standardName)
{
   HKEY zones;
   DWORD i;
   int32_t answer = -1;

   if (Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones", 0,
                           KEY_READ, &zones) != ERROR_SUCCESS) {
      return -1;
   }
   for (i = 0; answer < 0; i++) {
      char *subKey = NULL;
      HKEY zone;
      void *std = NULL;
      DWORD type;
      DWORD size;
      LSTATUS status = Win32U_RegEnumKeyAlloc(zones, i, &subKey, NULL);

      if (status != ERROR_SUCCESS) {
         break;
      }
      /* A zone that cannot be opened is skipped; the others may still match. */
      if (Win32U_RegOpenKeyEx(zones, subKey, 0, KEY_READ, &zone) == ERROR_SUCCESS) {
         if (Win32U_RegQueryValueAlloc(zone, "Std", NULL, &type, &std, &size) == ERROR_SUCCESS &&
             strcmp((const char *)std, standardName) == 0) {
            DWORD index;

            if (Win32U_RegQueryDword(zone, "Index", &index) == ERROR_SUCCESS) {
               answer = (int32_t)index;
            }
         }
         free(std);
         RegCloseKey(zone);
      }
      free(subKey);
   }
   RegCloseKey(zones);
   return answer;
}

int32_t
TimeZone_GetLocal(char **name)
{
   TIME_ZONE_INFORMATION info;
   char *standardName;
   int32_t index;
   const char *builtIn;

   *name = NULL;
   if (GetTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) {
      return -1;
   }
   standardName = Unicode_AllocWithLength(info.StandardName, -1, STRING_ENCODING_UTF16_LE);
   if (standardName != NULL) {
      index = TimeZone_IndexFromRegistry(standardName);
      if (index >= 0) {
         *name = standardName;
         return index;
      }
      free(standardName);
   }
   index = TimeZone_LookupByOffset(-info.Bias, &builtIn);
   if (index >= 0) {
      *name = Mem_StrdupOrPanic(builtIn);
   }
   return index;
}
