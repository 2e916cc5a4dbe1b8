/*
 * Collects lock timing statistics and writes them out as text lines through an output function
 * that the host installs. Each sample is folded into running counters (count, min, max, sum, sum
 * of squares) and, once a lock is judged hot, into log-scale histograms that also keep the largest
 * value seen per owner. Every line is formatted into one shared buffer and handed to the output
 * function with a "%s" format. A dump walks the lock list and prints a name line only for locks
 * with serials above those named by an earlier dump. Each lock's own stats function is then called
 * for its figures.
 */
#include "lib/misc/ulInt.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostHooks.h"
#include "lib/misc/rateconv.h"
#include "lib/string/str.h"

/* Size of the scratch buffer for one " index-count" or " owner-value" entry appended to a
   histogram line. */
#define MXUSER_HISTO_PIECE 32
/* Histograms forced on hot locks start at 1000 and span 7 decades, so they have 700 bins and reach
   1000 * 10^7 = 10^10. */
#define MXUSER_HOT_MIN_VALUE 1000
#define MXUSER_HOT_DECADES 7

static void *statsContext;
static MXUserStatsFunc statsOutput;
/* Shared line buffer of statsLineSize bytes, reused for every line. It is NULL when the size given
   was zero, and then no line is emitted. */
static char *statsLine;
static uint32_t statsLineSize;
static bool statsTrackHeldTimes;
static double contentionThreshold;
static uint64_t hotMode;
/* Highest serial number named by a successful dump; anySerialNamed says whether that value is
   meaningful yet. */
static uint32_t highestSerialNamed;
static bool anySerialNamed;

void
MXUser_SetStatsFunc(void *context, uint32_t maxLineLength, bool trackHeldTimes,
                    MXUserStatsFunc statsFunc)
{
   /* The earlier buffer is freed before the new one replaces it, so this must not overlap a dump
      on another thread. */
   free(statsLine);
   statsLine = maxLineLength > 0 ? Mem_AllocOrPanic(maxLineLength) : NULL;
   statsLineSize = maxLineLength;
   statsContext = context;
   statsTrackHeldTimes = trackHeldTimes;
   statsOutput = statsFunc;
}

void
MXUser_SetContentionThreshold(double threshold, uint64_t mode)
{
   contentionThreshold = threshold;
   hotMode = mode;
}

/* Packs the variadic arguments into a va_list for the output function. Callers pass "%s" and an
   already finished line, so the text is not formatted twice. */
static void
mxuser_emit_args(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   statsOutput(statsContext, fmt, args);
   va_end(args);
}

/* Formats one line into the line buffer and hands it out. */
static void
mxuser_stats_line(const char *fmt, ...)
{
   va_list args;

   /* Without an output function or a buffer, lines are dropped silently. */
   if (statsOutput == NULL || statsLine == NULL) {
      return;
   }
   va_start(args, fmt);
   /* Text longer than the buffer is cut to statsLineSize - 1 characters. */
   Str_BoundedFormatV(statsLine, statsLineSize, fmt, args);
   va_end(args);
   mxuser_emit_args("%s", statsLine);
}

void
MXUserBasicStatsSetUp(MXUserBasicStats *stats, const char *typeName)
{
   memset(stats, 0, sizeof *stats);
   stats->typeName = Mem_StrdupOrPanic(typeName);
   /* minTime starts at the largest value so the first sample always becomes the minimum; maxTime
      starts at 0 from the memset. */
   stats->minTime = UINT64_MAX;
}

void
MXUserBasicStatsSample(MXUserBasicStats *stats, uint64_t value)
{
   stats->numSamples++;
   if (value < stats->minTime) {
      stats->minTime = value;
   }
   if (value > stats->maxTime) {
      stats->maxTime = value;
   }
   stats->timeSum += value;
   /* Squares are summed in double because squaring large uint64 times would overflow an integer. */
   stats->timeSquaredSum += (double)value * (double)value;
}

void
MXUserBasicStatsTearDown(MXUserBasicStats *stats)
{
   free(stats->typeName);
   stats->typeName = NULL;
}

/* Newton's iteration; the C runtime's sqrt is kept out of the library's numerics. */
double
MXUserSqrt(double value)
{
   double x = value;
   double previous;

   /* Zero and negative inputs give 0, which also keeps value / x from dividing by zero. */
   if (value <= 0.0) {
      return 0.0;
   }
   do {
      double step;

      previous = x;
      x = (x + value / x) / 2.0;
      step = x - previous;
      if (step < 0) {
         step = -step;
      }
      /* Stops once a step changes x by at most 1e-10. For 16 the iterates are 8.5, 5.19, 4.14,
         4.0025, 4.0000008 and then 4. */
      if (step <= 1e-10) {
         break;
      }
   } while (1);
   return x;
}

uint64_t
MXUserBasicStatsDeviation(const MXUserBasicStats *stats)
{
   double mean, variance;

   /* The sample deviation divides by n - 1, so fewer than two samples give 0. */
   if (stats->numSamples < 2) {
      return 0;
   }
   mean = (double)stats->timeSum / (double)stats->numSamples;
   /* Variance = (sum of squares - n * mean^2) / (n - 1). For samples 2 and 4: sum 6, squares 20,
      mean 3, (20 - 18) / 1 = 2. Its root 1.414 rounds to 1. */
   variance = (stats->timeSquaredSum - mean * (double)stats->numSamples * mean) /
              (double)(stats->numSamples - 1);
   /* Rounding error can push a near-zero variance below zero. */
   if (variance < 0) {
      return 0;
   }
   return (uint64_t)(MXUserSqrt(variance) + 0.5);
}

void
MXUserDumpBasicStats(const MXUserBasicStats *stats, const MXUserHeader *header)
{
   if (stats->numSamples == 0) {
      return;
   }
   /* The mean is an integer division, so it truncates toward zero. */
   mxuser_stats_line("MXUser: e l=%u t=%s c=%I64u min=%I64u max=%I64u mean=%I64u sd=%I64u\n",
                     header->serialNumber, stats->typeName, stats->numSamples, stats->minTime,
                     stats->maxTime, stats->timeSum / stats->numSamples,
                     MXUserBasicStatsDeviation(stats));
}

MXUserHisto *
MXUserHistoSetUp(const char *typeName, uint64_t minValue, uint32_t decades)
{
   MXUserHisto *histo = Mem_CallocOrPanic(1, sizeof *histo);
   uint32_t i;

   histo->typeName = Mem_StrdupOrPanic(typeName);
   /* 100 bins per decade above minValue. */
   histo->numBins = 100 * decades;
   histo->binData = Mem_CallocOrPanic(histo->numBins, sizeof *histo->binData);
   histo->minValue = minValue;
   histo->maxValue = minValue;
   /* maxValue = minValue * 10^decades, for example 1000 and 7 give 10^10. */
   for (i = 0; i < decades; i++) {
      histo->maxValue *= 10;
   }
   return histo;
}

void
MXUserHistoTearDown(MXUserHisto *histo)
{
   if (histo == NULL) {
      return;
   }
   free(histo->typeName);
   free(histo->binData);
   free(histo);
}

uint32_t
MXUserHistoBin(const MXUserHisto *histo, uint64_t value)
{
   int64_t numerator;
   uint32_t denominator;
   uint64_t bin;

   if (value < histo->minValue) {
      return 0;
   }
   /* The logarithm of value / minValue comes back as a fraction, and 100 * numerator / denominator
      picks the bin. With minValue 1000, the value 10000 gives ratio 10, log 1 and bin 100. Integer
      division truncates the ratio first, and bins past the end clamp to the last one. */
   Math_Log10Fixed(value / histo->minValue, &numerator, &denominator);
   if (numerator <= 0) {
      return 0;
   }
   bin = (uint64_t)(100 * numerator) / denominator;
   return bin >= histo->numBins ? histo->numBins - 1 : (uint32_t)bin;
}

void
MXUserHistoSample(MXUserHisto *histo, uint64_t value, void *owner)
{
   uint32_t slot = 0;
   uint32_t i;

   histo->totalSamples++;
   histo->binData[MXUserHistoBin(histo, value)]++;
   /* A sample from an owner already in the table reuses that owner's slot. Otherwise slot ends on
      the entry with the smallest value, where ties go to the first one. */
   for (i = 0; i < MXUSER_HISTO_OWNERS; i++) {
      if (histo->ownerArray[i].owner == owner) {
         slot = i;
         break;
      }
      if (histo->ownerArray[i].value < histo->ownerArray[slot].value) {
         slot = i;
      }
   }
   /* Keeps the largest value per owner and replaces the smallest entry only when the new value
      beats it. */
   if (value > histo->ownerArray[slot].value) {
      histo->ownerArray[slot].owner = owner;
      histo->ownerArray[slot].value = value;
   }
}

/* Appends piece over the line's closing newline while it fits; FALSE once it does not. */
static bool
mxuser_append_piece(const char *piece)
{
   /* The piece overwrites the line's closing newline and carries its own. With 10 bytes used and a
      6-byte piece, 9 + 6 + 1 = 16 bytes must fit in the buffer. */
   size_t used = strlen(statsLine);
   size_t length = strlen(piece);

   /* A line that does not end in a newline takes no more pieces. */
   if (used == 0 || statsLine[used - 1] != '\n' || used - 1 + length + 1 > statsLineSize) {
      return false;
   }
   memcpy(statsLine + used - 1, piece, length + 1);
   return true;
}

void
MXUserHistoDump(const MXUserHisto *histo, const MXUserHeader *header)
{
   char piece[MXUSER_HISTO_PIECE];
   uint32_t i;

   /* A histogram only exists once its lock has been found hot; until then the pointer is NULL and
      nothing is printed. */
   if (histo == NULL || histo->totalSamples == 0 || statsOutput == NULL || statsLine == NULL) {
      return;
   }
   /* Two lines are written: "h" with the non-empty bins and "ht" with the owners holding the
      largest values. */
   Str_BoundedFormat(statsLine, statsLineSize, "MXUser: h l=%u t=%s min=%I64u max=%I64u\n",
                     header->serialNumber, histo->typeName, histo->minValue, histo->maxValue);
   for (i = 0; i < histo->numBins; i++) {
      if (histo->binData[i] == 0) {
         continue;
      }
      Str_BoundedFormat(piece, sizeof piece, " %u-%I64u\n", i, histo->binData[i]);
      /* The first piece that does not fit ends the line, so later bins are left out. */
      if (!mxuser_append_piece(piece)) {
         break;
      }
   }
   /* The buffer already holds the finished line, so it is emitted directly instead of through
      mxuser_stats_line, which would format it again. */
   mxuser_emit_args("%s", statsLine);
   Str_BoundedFormat(statsLine, statsLineSize, "MXUser: ht l=%u t=%s\n", header->serialNumber,
                     histo->typeName);
   for (i = 0; i < MXUSER_HISTO_OWNERS; i++) {
      if (histo->ownerArray[i].owner == NULL) {
         continue;
      }
      Str_BoundedFormat(piece, sizeof piece, " %p-%I64u\n", histo->ownerArray[i].owner,
                        histo->ownerArray[i].value);
      if (!mxuser_append_piece(piece)) {
         break;
      }
   }
   mxuser_emit_args("%s", statsLine);
}

void
MXUserForceHisto(MXUserHisto **slot, const char *typeName, uint64_t minValue, uint32_t decades)
{
   /* Creates the histogram lazily and publishes it with compare-exchange. A thread that loses the
      race frees its own copy, and an existing histogram is kept whatever its parameters. */
   if (Atomic_ReadPtr((void *const *)slot) == NULL) {
      MXUserHisto *fresh = MXUserHistoSetUp(typeName, minValue, decades);

      if (Atomic_CompareExchangePtr((void **)slot, NULL, fresh) != NULL) {
         MXUserHistoTearDown(fresh);
      }
   }
}

void
MXUserAcquisitionStatsSetUp(MXUserAcquisitionStats *stats)
{
   /* The memset also clears histo to NULL, which the teardown and dump code rely on. */
   memset(stats, 0, sizeof *stats);
   MXUserBasicStatsSetUp(&stats->basicStats, "a");
}

void
MXUserAcquisitionSample(MXUserAcquisitionStats *stats, bool wasAcquired, bool wasContended,
                        uint64_t elapsedTime)
{
   /* Every call counts as an attempt. A failure adds its time only to the total contention time. A
      success is sampled into basicStats, and a contended success also adds to both contention
      times. */
   stats->numAttempts++;
   if (!wasAcquired) {
      stats->totalContentionTime += elapsedTime;
      return;
   }
   stats->numSuccesses++;
   if (wasContended) {
      stats->numSuccessesContended++;
      stats->successContentionTime += elapsedTime;
      stats->totalContentionTime += elapsedTime;
   }
   MXUserBasicStatsSample(&stats->basicStats, elapsedTime);
}

void
MXUserAcquisitionStatsTearDown(MXUserAcquisitionStats *stats)
{
   MXUserBasicStatsTearDown(&stats->basicStats);
   MXUserHistoTearDown(stats->histo);
   stats->histo = NULL;
}

void
MXUserDumpAcquisitionStats(const MXUserAcquisitionStats *stats, const MXUserHeader *header)
{
   if (stats->numAttempts == 0) {
      return;
   }
   if (stats->numSuccesses != 0) {
      MXUserDumpBasicStats(&stats->basicStats, header);
   }
   mxuser_stats_line("MXUser: ce l=%u a=%I64u s=%I64u sc=%I64u sct=%I64u t=%I64u\n",
                     header->serialNumber, stats->numAttempts, stats->numSuccesses,
                     stats->numSuccessesContended, stats->successContentionTime,
                     stats->totalContentionTime);
}

/*
 * The larger of the failure share and the contended share of successes.
 * Without successes only failures count: 0/0 must not poison the answer.
 */
double
MXUserContentionRatio(const MXUserAcquisitionStats *stats)
{
   double failed, contended = 0.0;

   if (stats->numAttempts == 0) {
      return 0.0;
   }
   /* Example: 10 attempts with 8 successes, 2 of them contended, give failed 0.2 and contended
      0.25, so the result is 0.25. */
   failed = (double)(stats->numAttempts - stats->numSuccesses) / (double)stats->numAttempts;
   if (stats->numSuccesses != 0) {
      contended = (double)stats->numSuccessesContended / (double)stats->numSuccesses;
   }
   return failed > contended ? failed : contended;
}

bool
MXUserHotState(const MXUserAcquisitionStats *stats, double *contentionRatio, bool *doLog)
{
   *contentionRatio = MXUserContentionRatio(stats);
   *doLog = false;
   /* The ratio is stored before the mode is checked, so callers get it in every mode. */
   if (hotMode == 0) {
      return false;
   }
   if (hotMode == UINT64_MAX) {
      return true;
   }
   if (*contentionRatio >= contentionThreshold) {
      *doLog = true;
      return true;
   }
   return false;
}

void
MXUserHeldStatsSetUp(MXUserHeldStats *stats)
{
   memset(stats, 0, sizeof *stats);
   MXUserBasicStatsSetUp(&stats->basicStats, "h");
}

void
MXUserHeldStatsTearDown(MXUserHeldStats *stats)
{
   MXUserBasicStatsTearDown(&stats->basicStats);
   MXUserHistoTearDown(stats->histo);
   stats->histo = NULL;
}

void
MXUserStatsAction(MXUserHeader *header, MXUserAcquisitionStats *acquireStats,
                  MXUserHeldStats *heldStats)
{
   double ratio;
   bool doLog;

   /* Held figures are printed before acquisition figures. */
   if (heldStats != NULL) {
      MXUserDumpBasicStats(&heldStats->basicStats, header);
      MXUserHistoDump(heldStats->histo, header);
   }
   if (acquireStats == NULL) {
      return;
   }
   MXUserDumpAcquisitionStats(acquireStats, header);
   MXUserHistoDump(acquireStats->histo, header);
   /* A hot lock gets histograms on its first hot dump. Later dumps print whatever they have
      collected by then. */
   if (MXUserHotState(acquireStats, &ratio, &doLog)) {
      MXUserForceHisto(&acquireStats->histo, "a", MXUSER_HOT_MIN_VALUE, MXUSER_HOT_DECADES);
      if (heldStats != NULL) {
         MXUserForceHisto(&heldStats->histo, "h", MXUSER_HOT_MIN_VALUE, MXUSER_HOT_DECADES);
      }
      if (doLog) {
         Log("HOT LOCK (%s); contention ratio %f\n", header->name, ratio);
      }
   }
}

/* Highest serial printed during the current walk, and whether any was printed. */
typedef struct DumpWalk {
   uint32_t highest;
   bool any;
} DumpWalk;

static void
mxuser_dump_one(MXUserHeader *header, void *data)
{
   DumpWalk *walk = data;

   /* Only locks with serials above the last named high-water mark get a name line, so each lock is
      named by one successful dump. */
   if (!anySerialNamed || header->serialNumber > highestSerialNamed) {
      mxuser_stats_line("MXUser: n n=%s l=%d r=0x%x\n", header->name, (int)header->serialNumber,
                        header->rank);
      if (!walk->any || header->serialNumber > walk->highest) {
         walk->highest = header->serialNumber;
         walk->any = true;
      }
   }
   if (header->statsFunc != NULL) {
      header->statsFunc(header);
   }
}

void
MXUser_DumpLockStats(void)
{
   DumpWalk walk = {0, false};

   if (statsOutput == NULL) {
      return;
   }
   /* The high-water mark advances only when the walk reports success and named at least one lock. */
   if (MXUserTryWalkList(mxuser_dump_one, &walk) && walk.any) {
      highestSerialNamed = walk.highest;
      anySerialNamed = true;
   }
}
