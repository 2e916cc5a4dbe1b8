/*
 * The runtime library's catalogue of text encodings: names to TextEncoding
 * numbers and back, the process's current encoding, and the Unicode
 * start-up routine.
 */
#include "lib/unicode/unicodeTypes.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "lib/memory/mem.h"
#include "lib/misc/atomic.h"
#include "lib/misc/codeset.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/hostHooks.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeBase.h"

/* The number of name slots per row; lookups stop at the first NULL slot or after this many names,
   whichever comes first. */
#define MAX_ALIASES 21

/* One row of the encoding catalogue, holding the numbers that identify an encoding, whether it is
   supported, and its names. Lookups by name or by code page take the first row that matches. */
typedef struct UnicodeIANARow {
   /* -1 in rows that have no such number. */
   int32_t mib;
   /* The code page that a "windows-NNN" name selects. -1 marks rows without one, and such a name
      never matches them because the parsed number is never negative. */
   int32_t windowsCodePage;
   /* The value Unicode_EncodingNameToEnum returns for this row. Several rows may share a value, as
      ASMO-708 shares 13 with ISO-8859-6, and Unicode_EncodingEnumToName then uses the first of
      them. */
   TextEncoding encoding;
   /* When false, a name found in this row maps to STRING_ENCODING_UNKNOWN, and start-up rejects
      the row as the local encoding. */
   bool supported;
   /* The index in names of the name Unicode_EncodingEnumToName returns: in the first row, 4
      selects "ASCII"; in the second, 3 selects "ISO-8859-1". */
   int32_t preferredIndex;
   const char *names[MAX_ALIASES];  /* ended by the first NULL slot */
} UnicodeIANARow;

/*
 * The order of the rows decides every first-match rule of the lookups, so
 * rows are only ever appended with care.
 */
static const UnicodeIANARow xRef[] = {
   { 3, 20127, 7, true, 4, { "ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991", "ASCII", "ISO646-US", "US-ASCII", "us", "IBM367", "cp367", "csASCII", "646", "ascii7" } },
   { 4, 28591, 8, true, 3, { "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "ISO-8859-1", "latin1", "l1", "IBM819", "CP819", "csISOLatin1", "8859_1", "819" } },
   { 5, 28592, 9, true, 3, { "ISO_8859-2:1987", "iso-ir-101", "ISO_8859-2", "ISO-8859-2", "latin2", "l2", "csISOLatin2", "ibm-912", "cp912", "8859_2" } },
   { 6, 28593, 10, true, 3, { "ISO_8859-3:1988", "iso-ir-109", "ISO_8859-3", "ISO-8859-3", "latin3", "l3", "csISOLatin3", "ibm-913", "cp913", "8859_3" } },
   { 7, 28594, 11, true, 3, { "ISO_8859-4:1988", "iso-ir-110", "ISO_8859-4", "ISO-8859-4", "latin4", "l4", "csISOLatin4", "ibm-914", "cp914", "8859_4" } },
   { 8, 28595, 12, true, 3, { "ISO_8859-5:1988", "iso-ir-144", "ISO_8859-5", "ISO-8859-5", "cyrillic", "csISOLatinCyrillic", "ibm-915", "cp915", "8859_5" } },
   { 9, 28596, 13, true, 3, { "ISO_8859-6:1987", "iso-ir-127", "ISO_8859-6", "ISO-8859-6", "ECMA-114", "ASMO-708", "arabic", "csISOLatinArabic", "ibm-1089_P100-1995", "ibm-1089", "8859_6", "cp1089", "1089" } },
   { 9, 708, 13, true, 0, { "ASMO-708" } },
   { 10, 28597, 14, true, 3, { "ISO_8859-7:1987", "iso-ir-126", "ISO_8859-7", "ISO-8859-7", "ELOT_928", "ECMA-118", "greek", "greek8", "csISOLatinGreek", "ibm-9005", "sun_eu_greek" } },
   { -1, -1, 315, false, 0, { "ibm-813_P100-1995", "ibm-813", "cp813", "813", "8859_7" } },
   { 11, 28598, 15, true, 3, { "ISO_8859-8:1988", "iso-ir-138", "ISO_8859-8", "ISO-8859-8", "hebrew", "csISOLatinHebrew", "ibm-5012", "8859_8", "hebrew8" } },
   { 12, 28599, 16, true, 3, { "ISO_8859-9:1989", "iso-ir-148", "ISO_8859-9", "ISO-8859-9", "latin5", "l5", "csISOLatin5", "ibm-920", "cp920", "8859_9", "ECMA-128" } },
   { 13, -1, 17, true, 0, { "ISO-8859-10", "iso-ir-157", "l6", "ISO_8859-10:1992", "csISOLatin6", "latin6" } },
   { 14, -1, 42, false, 0, { "ISO_6937-2-add", "iso-ir-142", "csISOTextComm" } },
   { 15, -1, 43, false, 0, { "JIS_X0201", "X0201", "csHalfWidthKatakana" } },
   { 16, -1, 44, false, 0, { "JIS_Encoding", "csJISEncoding" } },
   { 17, 932, 27, true, 0, { "Shift_JIS", "MS_Kanji", "csShiftJIS", "ibm-943_P15A-2003", "ibm-943", "x-sjis", "x-ms-cp932", "cp932", "cp943c", "IBM-943C", "ms932", "pck", "sjis", "ibm-943_VSUB_VPUA" } },
   { -1, -1, 316, true, 0, { "ibm-943_P130-1999", "cp943", "943", "ibm-943_VASCII_VSUB_VPUA" } },
   { 18, 20932, 28, false, 2, { "Extended_UNIX_Code_Packed_Format_for_Japanese", "csEUCPkdFmtJapanese", "EUC-JP", "ibm-954", "eucjis", "ujis" } },
   { -1, 51932, 317, false, 0, { "ibm-33722_P12A_P12A-2004_U2", "ibm-33722", "ibm-5050", "cp33722", "33722" } },
   { 19, -1, 45, false, 0, { "Extended_UNIX_Code_Fixed_Width_for_Japanese", "csEUCFixWidJapanese" } },
   { 20, -1, 46, false, 0, { "BS_4730", "iso-ir-4", "ISO646-GB", "gb", "uk", "csISO4UnitedKingdom" } },
   { 21, -1, 47, false, 0, { "SEN_850200_C", "iso-ir-11", "ISO646-SE2", "se2", "csISO11SwedishForNames" } },
   { 22, -1, 48, false, 0, { "IT", "iso-ir-15", "ISO646-IT", "csISO15Italian" } },
   { 23, -1, 49, false, 0, { "ES", "iso-ir-17", "ISO646-ES", "csISO17Spanish" } },
   { 24, -1, 50, false, 0, { "DIN_66003", "iso-ir-21", "de", "ISO646-DE", "csISO21German" } },
   { 25, -1, 51, false, 0, { "NS_4551-1", "iso-ir-60", "ISO646-NO", "no", "csISO60DanishNorwegian", "csISO60Norwegian1" } },
   { 26, -1, 52, false, 0, { "NF_Z_62-010", "iso-ir-69", "ISO646-FR", "fr", "csISO69French" } },
   { 27, -1, 53, false, 0, { "ISO-10646-UTF-1", "csISO10646UTF1" } },
   { 28, -1, 54, false, 0, { "ISO_646.basic:1983", "ref", "csISO646basic1983" } },
   { 29, -1, 55, false, 0, { "INVARIANT", "csINVARIANT" } },
   { 30, -1, 56, true, 0, { "ISO_646.irv:1983", "iso-ir-2", "irv", "csISO2IntlRefVersion" } },
   { 31, -1, 57, false, 0, { "NATS-SEFI", "iso-ir-8-1", "csNATSSEFI" } },
   { 32, -1, 58, false, 0, { "NATS-SEFI-ADD", "iso-ir-8-2", "csNATSSEFIADD" } },
   { 33, -1, 59, false, 0, { "NATS-DANO", "iso-ir-9-1", "csNATSDANO" } },
   { 34, -1, 60, false, 0, { "NATS-DANO-ADD", "iso-ir-9-2", "csNATSDANOADD" } },
   { 35, -1, 61, false, 0, { "SEN_850200_B", "iso-ir-10", "FI", "ISO646-FI", "ISO646-SE", "se", "csISO10Swedish" } },
   { 36, 51949, 62, true, 0, { "KS_C_5601-1987", "ibm-970_P110_P110-2006_U2", "ibm-970", "EUC-KR", "csEUCKR", "ibm-eucKR", "KSC_5601", "5601", "cp970", "970", "ibm-970_VPUA" } },
   { 36, 949, 318, true, 0, { "windows-949-2000", "KS_C_5601-1989", "KS_C_5601-1987", "KSC_5601", "csKSC56011987", "korean", "iso-ir-149", "ms949" } },
   { -1, -1, 319, true, 0, { "ibm-1363_P11B-1998", "ibm-1363", "cp1363", "ksc" } },
   { 37, 50225, 32, false, 0, { "ISO-2022-KR", "csISO2022KR" } },
   { 39, 50220, 29, true, 0, { "ISO-2022-JP", "csISO2022JP" } },
   { -1, -1, 30, false, 0, { "ISO-2022-JP-1" } },
   { 40, -1, 31, false, 0, { "ISO-2022-JP-2", "csISO2022JP2" } },
   { 41, -1, 63, false, 0, { "JIS_C6220-1969-jp", "JIS_C6220-1969", "iso-ir-13", "katakana", "x0201-7", "csISO13JISC6220jp" } },
   { 42, -1, 64, false, 0, { "JIS_C6220-1969-ro", "iso-ir-14", "jp", "ISO646-JP", "csISO14JISC6220ro" } },
   { 43, -1, 65, false, 0, { "PT", "iso-ir-16", "ISO646-PT", "csISO16Portuguese" } },
   { 44, -1, 66, false, 0, { "greek7-old", "iso-ir-18", "csISO18Greek7Old" } },
   { 45, -1, 67, false, 0, { "latin-greek", "iso-ir-19", "csISO19LatinGreek" } },
   { 46, -1, 68, false, 0, { "NF_Z_62-010_(1973)", "iso-ir-25", "ISO646-FR1", "csISO25French" } },
   { 47, -1, 69, false, 0, { "Latin-greek-1", "iso-ir-27", "csISO27LatinGreek1" } },
   { 48, -1, 70, false, 0, { "ISO_5427", "iso-ir-37", "csISO5427Cyrillic" } },
   { 49, -1, 71, false, 0, { "JIS_C6226-1978", "iso-ir-42", "csISO42JISC62261978" } },
   { 50, -1, 72, false, 0, { "BS_viewdata", "iso-ir-47", "csISO47BSViewdata" } },
   { 51, -1, 73, false, 0, { "INIS", "iso-ir-49", "csISO49INIS" } },
   { 52, -1, 74, false, 0, { "INIS-8", "iso-ir-50", "csISO50INIS8" } },
   { 53, -1, 75, false, 0, { "INIS-cyrillic", "iso-ir-51", "csISO51INISCyrillic" } },
   { 54, -1, 76, false, 0, { "ISO_5427:1981", "iso-ir-54", "ISO5427Cyrillic1981", "csISO54271981" } },
   { 55, -1, 77, false, 0, { "ISO_5428:1980", "iso-ir-55", "csISO5428Greek" } },
   { 56, -1, 78, false, 0, { "GB_1988-80", "iso-ir-57", "cn", "ISO646-CN", "csISO57GB1988" } },
   { 57, 20936, 79, false, 0, { "GB_2312-80", "iso-ir-58", "chinese", "csISO58GB231280" } },
   { 58, -1, 80, false, 0, { "NS_4551-2", "ISO646-NO2", "iso-ir-61", "no2", "csISO61Norwegian2" } },
   { 59, -1, 81, false, 0, { "videotex-suppl", "iso-ir-70", "csISO70VideotexSupp1" } },
   { 60, -1, 82, false, 0, { "PT2", "iso-ir-84", "ISO646-PT2", "csISO84Portuguese2" } },
   { 61, -1, 83, false, 0, { "ES2", "iso-ir-85", "ISO646-ES2", "csISO85Spanish2" } },
   { 62, -1, 84, false, 0, { "MSZ_7795.3", "iso-ir-86", "ISO646-HU", "hu", "csISO86Hungarian" } },
   { 63, -1, 85, false, 0, { "JIS_C6226-1983", "iso-ir-87", "x0208", "JIS_X0208-1983", "csISO87JISX0208" } },
   { 64, -1, 86, false, 0, { "greek7", "iso-ir-88", "csISO88Greek7" } },
   { 65, -1, 87, false, 0, { "ASMO_449", "ISO_9036", "arabic7", "iso-ir-89", "csISO89ASMO449" } },
   { 66, -1, 88, false, 0, { "iso-ir-90", "csISO90" } },
   { 67, -1, 89, false, 0, { "JIS_C6229-1984-a", "iso-ir-91", "jp-ocr-a", "csISO91JISC62291984a" } },
   { 68, -1, 90, false, 0, { "JIS_C6229-1984-b", "iso-ir-92", "ISO646-JP-OCR-B", "jp-ocr-b", "csISO92JISC62991984b" } },
   { 69, -1, 91, false, 0, { "JIS_C6229-1984-b-add", "iso-ir-93", "jp-ocr-b-add", "csISO93JIS62291984badd" } },
   { 70, -1, 92, false, 0, { "JIS_C6229-1984-hand", "iso-ir-94", "jp-ocr-hand", "csISO94JIS62291984hand" } },
   { 71, -1, 93, false, 0, { "JIS_C6229-1984-hand-add", "iso-ir-95", "jp-ocr-hand-add", "csISO95JIS62291984handadd" } },
   { 72, -1, 94, false, 0, { "JIS_C6229-1984-kana", "iso-ir-96", "csISO96JISC62291984kana" } },
   { 73, -1, 95, false, 0, { "ISO_2033-1983", "iso-ir-98", "e13b", "csISO2033" } },
   { 74, -1, 96, false, 0, { "ANSI_X3.110-1983", "iso-ir-99", "CSA_T500-1983", "NAPLPS", "csISO99NAPLPS" } },
   { 75, -1, 97, false, 0, { "T.61-7bit", "iso-ir-102", "csISO102T617bit" } },
   { 76, 20261, 98, false, 0, { "T.61-8bit", "T.61", "iso-ir-103", "csISO103T618bit" } },
   { 77, -1, 99, false, 0, { "ECMA-cyrillic", "iso-ir-111", "KOI8-E", "csISO111ECMACyrillic" } },
   { 78, -1, 100, false, 0, { "CSA_Z243.4-1985-1", "iso-ir-121", "ISO646-CA", "csa7-1", "csa71", "ca", "csISO121Canadian1" } },
   { 79, -1, 101, false, 0, { "CSA_Z243.4-1985-2", "iso-ir-122", "ISO646-CA2", "csa7-2", "csa72", "csISO122Canadian2" } },
   { 80, -1, 102, false, 0, { "CSA_Z243.4-1985-gr", "iso-ir-123", "csISO123CSAZ24341985gr" } },
   { 81, -1, 103, true, 2, { "ISO_8859-6-E", "csISO88596E", "ISO-8859-6-E" } },
   { 82, -1, 104, true, 2, { "ISO_8859-6-I", "csISO88596I", "ISO-8859-6-I" } },
   { 83, -1, 105, false, 0, { "T.101-G2", "iso-ir-128", "csISO128T101G2" } },
   { 84, -1, 106, true, 2, { "ISO_8859-8-E", "csISO88598E", "ISO-8859-8-E" } },
   { 85, -1, 107, true, 2, { "ISO_8859-8-I", "csISO88598I", "ISO-8859-8-I" } },
   { 86, -1, 108, false, 0, { "CSN_369103", "iso-ir-139", "csISO139CSN369103" } },
   { 87, -1, 109, false, 0, { "JUS_I.B1.002", "iso-ir-141", "ISO646-YU", "js", "yu", "csISO141JUSIB1002" } },
   { 88, -1, 110, false, 0, { "IEC_P27-1", "iso-ir-143", "csISO143IECP271" } },
   { 89, -1, 111, false, 0, { "JUS_I.B1.003-serb", "iso-ir-146", "serbian", "csISO146Serbian" } },
   { 90, -1, 112, false, 0, { "JUS_I.B1.003-mac", "macedonian", "iso-ir-147", "csISO147Macedonian" } },
   { 91, -1, 113, false, 0, { "greek-ccitt", "iso-ir-150", "csISO150", "csISO150GreekCCITT" } },
   { 92, -1, 114, false, 0, { "NC_NC00-10:81", "cuba", "iso-ir-151", "ISO646-CU", "csISO151Cuba" } },
   { 93, -1, 115, false, 0, { "ISO_6937-2-25", "iso-ir-152", "csISO6937Add" } },
   { 94, -1, 116, false, 0, { "GOST_19768-74", "ST_SEV_358-88", "iso-ir-153", "csISO153GOST1976874" } },
   { 95, -1, 117, false, 0, { "ISO_8859-supp", "iso-ir-154", "latin1-2-5", "csISO8859Supp" } },
   { 96, -1, 118, false, 0, { "ISO_10367-box", "iso-ir-155", "csISO10367Box" } },
   { 97, -1, 119, false, 0, { "latin-lap", "lap", "iso-ir-158", "csISO158Lap" } },
   { 98, -1, 120, false, 0, { "JIS_X0212-1990", "x0212", "iso-ir-159", "csISO159JISX02121990" } },
   { 99, -1, 121, false, 0, { "DS_2089", "DS2089", "ISO646-DK", "dk", "csISO646Danish" } },
   { 100, -1, 122, false, 0, { "us-dk", "csUSDK" } },
   { 101, -1, 123, false, 0, { "dk-us", "csDKUS" } },
   { 102, -1, 124, false, 0, { "KSC5636", "ISO646-KR", "csKSC5636" } },
   { 103, -1, 125, false, 0, { "UNICODE-1-1-UTF-7", "csUnicode11UTF7" } },
   { 104, 50227, 26, false, 0, { "ISO-2022-CN", "csISO2022CN" } },
   { 105, -1, 126, false, 0, { "ISO-2022-CN-EXT", "csISO2022CNEXT" } },
   { 106, 65001, 0, true, 0, { "UTF-8", "ibm-1208", "ibm-1209", "ibm-5304", "ibm-5305", "ibm-13496", "ibm-13497", "ibm-17592", "ibm-17593", "cp1208" } },
   { 109, 28603, 18, true, 0, { "ISO-8859-13", "csISO885913", "ibm-921", "cp921", "8859_13" } },
   { 110, -1, 19, true, 0, { "ISO-8859-14", "iso-ir-199", "ISO_8859-14:1998", "ISO_8859-14", "latin8", "iso-celtic", "l8", "csISO885914" } },
   { 111, 28605, 20, true, 0, { "ISO-8859-15", "ISO_8859-15", "Latin-9", "csISO885915", "ibm-923", "cp923", "8859_15", "latin0" } },
   { 111, 874, 323, true, 0, { "ibm-874", "ibm-874_P100-1995", "cp874", "ibm-9066", "TIS-620", "tis620.2533", "eucTH" } },
   { 112, -1, 127, false, 0, { "ISO-8859-16", "iso-ir-226", "ISO_8859-16:2001", "ISO_8859-16", "latin10", "l10", "csISO885916" } },
   { 113, 936, 24, true, 0, { "GBK", "CP936", "MS936", "windows-936", "windows-936-2000" } },
   { -1, -1, 320, true, 0, { "ibm-1386", "ibm-1386_P100-2001", "cp1386", "ibm-1386_VSUB_VPUA" } },
   { 114, 54936, 21, false, 0, { "GB18030", "csGB18030", "ibm-1392", "windows-54936" } },
   { 115, -1, 128, false, 0, { "OSD_EBCDIC_DF04_15", "csOSDEBCDICDF0415" } },
   { 116, -1, 129, false, 0, { "OSD_EBCDIC_DF03_IRV", "csOSDEBCDICDF03IRV" } },
   { 117, -1, 130, false, 0, { "OSD_EBCDIC_DF04_1", "csOSDEBCDICDF041" } },
   { 118, -1, 131, false, 0, { "ISO-11548-1", "ISO_11548-1", "ISO_TR_11548-1", "csISO115481" } },
   { 119, -1, 132, false, 0, { "KZ-1048", "STRK1048-2002", "RK1048", "csKZ1048" } },
   { 1000, -1, 133, true, 0, { "ISO-10646-UCS-2", "csUnicode", "ucs-2" } },
   { 1001, -1, 134, true, 0, { "ISO-10646-UCS-4", "csUCS4", "ucs-4" } },
   { 1002, -1, 135, false, 0, { "ISO-10646-UCS-Basic", "csUnicodeASCII" } },
   { 1003, -1, 136, false, 0, { "ISO-10646-Unicode-Latin1", "csUnicodeLatin1", "ISO-10646" } },
   { 1004, -1, 137, false, 0, { "ISO-10646-J-1", "csUnicodeJapanese" } },
   { 1005, -1, 138, false, 0, { "ISO-Unicode-IBM-1261", "csUnicodeIBM1261" } },
   { 1006, -1, 139, false, 0, { "ISO-Unicode-IBM-1268", "csUnicodeIBM1268" } },
   { 1007, -1, 140, false, 0, { "ISO-Unicode-IBM-1276", "csUnicodeIBM1276" } },
   { 1008, -1, 141, false, 0, { "ISO-Unicode-IBM-1264", "csUnicodeIBM1264" } },
   { 1009, -1, 142, false, 0, { "ISO-Unicode-IBM-1265", "csUnicodeIBM1265" } },
   { 1010, -1, 143, false, 0, { "UNICODE-1-1", "csUnicode11" } },
   { 1011, -1, 144, true, 0, { "SCSU", "csSCSU", "ibm-1212", "ibm-1213" } },
   { 1012, 65000, 145, true, 0, { "UTF-7", "csUTF7", "windows-65000" } },
   { 1013, 1201, 2, true, 0, { "UTF-16BE", "x-utf-16be", "ibm-1200", "ibm-1201", "ibm-13488", "ibm-13489", "ibm-17584", "ibm-17585", "ibm-21680", "ibm-21681", "ibm-25776", "ibm-25777", "ibm-29872", "ibm-29873", "ibm-61955", "ibm-61956", "cp1200", "cp1201", "UTF16_BigEndian", "UnicodeBigUnmarked" } },
   { 1014, 1200, 1, true, 0, { "UTF-16LE", "x-utf-16le", "ibm-1202", "ibm-1203", "ibm-13490", "ibm-13491", "ibm-17586", "ibm-17587", "ibm-21682", "ibm-21683", "ibm-25778", "ibm-25779", "ibm-29874", "ibm-29875", "UTF16_LittleEndian", "UnicodeLittleUnmarked" } },
   { 1015, -1, 3, true, 0, { "UTF-16" } },
   { 1016, -1, 146, true, 0, { "CESU-8", "csCESU8", "csCESU-8", "ibm-9400" } },
   { 1017, -1, 6, true, 0, { "UTF-32" } },
   { 1018, 12001, 5, true, 0, { "UTF-32BE", "UTF32_BigEndian", "ibm-1232", "ibm-1233", "ibm-9424" } },
   { 1019, 12000, 4, true, 0, { "UTF-32LE", "UTF32_LittleEndian", "ibm-1234", "ibm-1235" } },
   { 1020, -1, 147, true, 0, { "BOCU-1", "csBOCU1", "csBOCU-1", "ibm-1214", "ibm-1215" } },
   { 2000, -1, 148, false, 0, { "ISO-8859-1-Windows-3.0-Latin-1", "csWindows30Latin1" } },
   { 2001, -1, 149, false, 0, { "ISO-8859-1-Windows-3.1-Latin-1", "csWindows31Latin1" } },
   { 2002, -1, 150, false, 0, { "ISO-8859-2-Windows-Latin-2", "csWindows31Latin2" } },
   { 2003, -1, 151, false, 0, { "ISO-8859-9-Windows-Latin-5", "csWindows31Latin5" } },
   { 2004, -1, 152, false, 0, { "hp-roman8", "roman8", "r8", "csHPRoman8" } },
   { 2005, -1, 153, false, 0, { "Adobe-Standard-Encoding", "csAdobeStandardEncoding" } },
   { 2006, -1, 154, false, 0, { "Ventura-US", "csVenturaUS" } },
   { 2007, -1, 155, false, 0, { "Ventura-International", "csVenturaInternational" } },
   { 2008, -1, 156, false, 0, { "DEC-MCS", "dec", "csDECMCS" } },
   { 2009, 850, 157, true, 0, { "IBM850", "cp850", "850", "csPC850Multilingual", "ibm-850" } },
   { 2012, -1, 158, false, 0, { "PC8-Danish-Norwegian", "csPC8DanishNorwegian" } },
   { 2013, 862, 159, true, 0, { "IBM862", "cp862", "862", "csPC862LatinHebrew", "ibm-862" } },
   { 2014, -1, 160, false, 0, { "PC8-Turkish", "csPC8Turkish" } },
   { 2015, -1, 161, false, 0, { "IBM-Symbols", "csIBMSymbols" } },
   { 2016, 20838, 162, false, 0, { "IBM-Thai", "csIBMThai" } },
   { 2017, -1, 163, false, 0, { "HP-Legal", "csHPLegal" } },
   { 2018, -1, 164, false, 0, { "HP-Pi-font", "csHPPiFont" } },
   { 2019, -1, 165, false, 0, { "HP-Math8", "csHPMath8" } },
   { 2020, -1, 166, false, 0, { "Adobe-Symbol-Encoding", "csHPPSMath" } },
   { 2021, -1, 167, false, 0, { "HP-DeskTop", "csHPDesktop" } },
   { 2022, -1, 168, false, 0, { "Ventura-Math", "csVenturaMath" } },
   { 2023, -1, 169, false, 0, { "Microsoft-Publishing", "csMicrosoftPublishing" } },
   { 2024, -1, 170, true, 0, { "Windows-31J", "csWindows31J" } },
   { 2025, -1, 25, false, 0, { "GB2312", "csGB2312" } },
   { 2026, 950, 22, true, 0, { "Big5", "csBig5", "windows-950", "windows-950-2000", "x-big5" } },
   { -1, 950, 321, true, 0, { "ibm-1373_P100-2002", "ibm-1373", "windows-950-2000-tw" } },
   { 2027, -1, 171, false, 0, { "macintosh", "mac", "csMacintosh" } },
   { 2028, 37, 172, false, 0, { "IBM037", "cp037", "ebcdic-cp-us", "ebcdic-cp-ca", "ebcdic-cp-wt", "ebcdic-cp-nl", "csIBM037" } },
   { 2029, -1, 173, false, 0, { "IBM038", "EBCDIC-INT", "cp038", "csIBM038" } },
   { 2030, 20273, 174, false, 0, { "IBM273", "CP273", "csIBM273" } },
   { 2031, -1, 175, false, 0, { "IBM274", "EBCDIC-BE", "CP274", "csIBM274" } },
   { 2032, -1, 176, false, 0, { "IBM275", "EBCDIC-BR", "cp275", "csIBM275" } },
   { 2033, 20277, 177, false, 0, { "IBM277", "EBCDIC-CP-DK", "EBCDIC-CP-NO", "csIBM277" } },
   { 2034, 20278, 178, false, 0, { "IBM278", "CP278", "ebcdic-cp-fi", "ebcdic-cp-se", "csIBM278" } },
   { 2035, 20280, 179, false, 0, { "IBM280", "CP280", "ebcdic-cp-it", "csIBM280" } },
   { 2036, -1, 180, false, 0, { "IBM281", "EBCDIC-JP-E", "cp281", "csIBM281" } },
   { 2037, 20284, 181, false, 0, { "IBM284", "CP284", "ebcdic-cp-es", "csIBM284" } },
   { 2038, 20285, 182, false, 0, { "IBM285", "CP285", "ebcdic-cp-gb", "csIBM285" } },
   { 2039, 20290, 183, false, 0, { "IBM290", "cp290", "EBCDIC-JP-kana", "csIBM290" } },
   { 2040, 20297, 184, false, 0, { "IBM297", "cp297", "ebcdic-cp-fr", "csIBM297" } },
   { 2041, 20420, 185, false, 0, { "IBM420", "cp420", "ebcdic-cp-ar1", "csIBM420" } },
   { 2042, 20423, 186, false, 0, { "IBM423", "cp423", "ebcdic-cp-gr", "csIBM423" } },
   { 2043, 20424, 187, false, 0, { "IBM424", "cp424", "ebcdic-cp-he", "csIBM424" } },
   { 2011, 437, 188, true, 0, { "IBM437", "cp437", "437", "csPC8CodePage437", "ibm-437" } },
   { 2044, 500, 189, false, 0, { "IBM500", "CP500", "ebcdic-cp-be", "ebcdic-cp-ch", "csIBM500" } },
   { 2045, -1, 190, false, 0, { "IBM851", "cp851", "851", "csIBM851" } },
   { 2010, 852, 191, true, 0, { "IBM852", "cp852", "852", "csPCp852", "ibm-852" } },
   { 2046, 855, 192, false, 0, { "IBM855", "cp855", "855", "csIBM855" } },
   { 2047, 857, 193, true, 0, { "IBM857", "cp857", "857", "csIBM857", "ibm-857" } },
   { 2048, 860, 194, false, 0, { "IBM860", "cp860", "860", "csIBM860" } },
   { 2049, 861, 195, false, 0, { "IBM861", "cp861", "861", "cp-is", "csIBM861" } },
   { 2050, 863, 196, false, 0, { "IBM863", "cp863", "863", "csIBM863" } },
   { 2051, 864, 197, false, 0, { "IBM864", "cp864", "csIBM864" } },
   { 2052, 865, 198, false, 0, { "IBM865", "cp865", "865", "csIBM865" } },
   { 2053, -1, 199, false, 0, { "IBM868", "CP868", "cp-ar", "csIBM868" } },
   { 2054, 869, 200, false, 0, { "IBM869", "cp869", "869", "cp-gr", "csIBM869" } },
   { 2055, 870, 201, false, 0, { "IBM870", "CP870", "ebcdic-cp-roece", "ebcdic-cp-yu", "csIBM870" } },
   { 2056, 20871, 202, false, 0, { "IBM871", "CP871", "ebcdic-cp-is", "csIBM871" } },
   { 2057, 20880, 203, false, 0, { "IBM880", "cp880", "EBCDIC-Cyrillic", "csIBM880" } },
   { 2058, -1, 204, false, 0, { "IBM891", "cp891", "csIBM891" } },
   { 2059, -1, 205, false, 0, { "IBM903", "cp903", "csIBM903" } },
   { 2060, -1, 206, false, 0, { "IBM904", "cp904", "904", "csIBBM904" } },
   { 2061, 20905, 207, false, 0, { "IBM905", "CP905", "ebcdic-cp-tr", "csIBM905" } },
   { 2062, -1, 208, false, 0, { "IBM918", "CP918", "ebcdic-cp-ar2", "csIBM918" } },
   { 2063, 1026, 209, false, 0, { "IBM1026", "CP1026", "csIBM1026" } },
   { 2064, -1, 210, false, 0, { "EBCDIC-AT-DE", "csIBMEBCDICATDE", "csEBCDICATDE" } },
   { 2065, -1, 211, false, 0, { "EBCDIC-AT-DE-A", "csEBCDICATDEA" } },
   { 2066, -1, 212, false, 0, { "EBCDIC-CA-FR", "csEBCDICCAFR" } },
   { 2067, -1, 213, false, 0, { "EBCDIC-DK-NO", "csEBCDICDKNO" } },
   { 2068, -1, 214, false, 0, { "EBCDIC-DK-NO-A", "csEBCDICDKNOA" } },
   { 2069, -1, 215, false, 0, { "EBCDIC-FI-SE", "csEBCDICFISE" } },
   { 2070, -1, 216, false, 0, { "EBCDIC-FI-SE-A", "csEBCDICFISEA" } },
   { 2071, -1, 217, false, 0, { "EBCDIC-FR", "csEBCDICFR" } },
   { 2072, -1, 218, false, 0, { "EBCDIC-IT", "csEBCDICIT" } },
   { 2073, -1, 219, false, 0, { "EBCDIC-PT", "csEBCDICPT" } },
   { 2074, -1, 220, false, 0, { "EBCDIC-ES", "csEBCDICES" } },
   { 2075, -1, 221, false, 0, { "EBCDIC-ES-A", "csEBCDICESA" } },
   { 2076, -1, 222, false, 0, { "EBCDIC-ES-S", "csEBCDICESS" } },
   { 2077, -1, 223, false, 0, { "EBCDIC-UK", "csEBCDICUK" } },
   { 2078, -1, 224, false, 0, { "EBCDIC-US", "csEBCDICUS" } },
   { 2079, -1, 225, false, 0, { "UNKNOWN-8BIT", "csUnknown8BiT" } },
   { 2080, -1, 226, false, 0, { "MNEMONIC", "csMnemonic" } },
   { 2081, -1, 227, false, 0, { "MNEM", "csMnem" } },
   { 2082, -1, 228, false, 0, { "VISCII", "csVISCII" } },
   { 2083, -1, 229, false, 0, { "VIQR", "csVIQR" } },
   { 2084, 20866, 230, false, 0, { "KOI8-R", "csKOI8R", "cp878", "koi8" } },
   { 2085, 52936, 231, true, 0, { "HZ-GB-2312", "HZ" } },
   { 2086, 866, 232, true, 0, { "IBM866", "cp866", "866", "csIBM866", "ibm-866" } },
   { 2087, 775, 233, true, 0, { "IBM775", "cp775", "csPC775Baltic", "ibm-775" } },
   { 2088, 21866, 234, false, 0, { "KOI8-U", "csKOI8U" } },
   { 2089, 858, 235, true, 0, { "IBM00858", "CCSID00858", "CP00858", "PC-Multilingual-850+euro", "csIBM00858", "ibm-858", "cp858" } },
   { 2090, 20924, 236, false, 0, { "IBM00924", "CCSID00924", "CP00924", "ebcdic-Latin9--euro", "csIBM00924" } },
   { 2091, 1140, 237, false, 0, { "IBM01140", "CCSID01140", "CP01140", "ebcdic-us-37+euro", "csIBM01140" } },
   { 2092, 1141, 238, false, 0, { "IBM01141", "CCSID01141", "CP01141", "ebcdic-de-273+euro", "csIBM01141" } },
   { 2093, 1142, 239, false, 0, { "IBM01142", "CCSID01142", "CP01142", "ebcdic-dk-277+euro", "ebcdic-no-277+euro", "csIBM01142" } },
   { 2094, 1143, 240, false, 0, { "IBM01143", "CCSID01143", "CP01143", "ebcdic-fi-278+euro", "ebcdic-se-278+euro", "csIBM01143" } },
   { 2095, 1144, 241, false, 0, { "IBM01144", "CCSID01144", "CP01144", "ebcdic-it-280+euro", "csIBM01144" } },
   { 2096, 1145, 242, false, 0, { "IBM01145", "CCSID01145", "CP01145", "ebcdic-es-284+euro", "csIBM01145" } },
   { 2097, 1146, 243, false, 0, { "IBM01146", "CCSID01146", "CP01146", "ebcdic-gb-285+euro", "csIBM01146" } },
   { 2098, 1147, 244, false, 0, { "IBM01147", "CCSID01147", "CP01147", "ebcdic-fr-297+euro", "csIBM01147" } },
   { 2099, 1148, 245, false, 0, { "IBM01148", "CCSID01148", "CP01148", "ebcdic-international-500+euro", "csIBM01148" } },
   { 2100, 1149, 246, false, 0, { "IBM01149", "CCSID01149", "CP01149", "ebcdic-is-871+euro", "csIBM01149" } },
   { 2101, -1, 23, false, 0, { "Big5-HKSCS", "csBig5HKSCS" } },
   { -1, -1, 322, false, 0, { "ibm-5471_P100-2006", "ibm-5471", "MS950_HKSCS", "hkbig5" } },
   { 2102, 1047, 247, false, 0, { "IBM1047", "IBM-1047", "cp1047", "csIBM1047" } },
   { 2103, -1, 248, false, 0, { "PTCP154", "csPTCP154", "PT154", "CP154", "Cyrillic-Asian" } },
   { 2104, -1, 249, false, 0, { "Amiga-1251", "Ami1251", "Amiga1251", "Ami-1251", "csAmiga1251" } },
   { 2105, -1, 250, false, 0, { "KOI7-switched", "csKOI7switched" } },
   { 2106, -1, 251, false, 0, { "BRF", "csBRF" } },
   { 2107, -1, 252, false, 0, { "TSCII", "csTSCII" } },
   { 2250, 1250, 33, true, 0, { "windows-1250", "cp1250", "csWindows1250", "ibm-5346" } },
   { 2251, 1251, 34, true, 0, { "windows-1251", "cp1251", "csWindows1251", "ibm-5347" } },
   { 2252, 1252, 35, true, 0, { "windows-1252", "ibm-5348_P100-1997", "ibm-5348", "cp1252", "ibm-1252_P100-2000", "ibm-1252" } },
   { 2253, 1253, 36, true, 0, { "windows-1253", "cp1253", "csWindows1253", "ibm-5349" } },
   { 2254, 1254, 37, true, 0, { "windows-1254", "cp1254", "csWindows1254", "ibm-5350" } },
   { 2255, 1255, 38, true, 0, { "windows-1255", "cp1255", "csWindows1255", "ibm-9447" } },
   { 2256, 1256, 39, true, 0, { "windows-1256", "cp1256", "csWindows1256", "ibm-9448" } },
   { 2257, 1257, 40, true, 0, { "windows-1257", "cp1257", "csWindows1257", "ibm-9449" } },
   { 2258, 1258, 41, true, 0, { "windows-1258", "cp1258", "csWindows1258", "ibm-5354" } },
   { 2259, -1, 253, true, 0, { "TIS-620", "windows-874-2000", "MS874" } },
   { -1, 709, 254, false, 0, { "Windows-709" } },
   { -1, 710, 255, false, 0, { "Windows-710" } },
   { -1, 720, 256, true, 0, { "Windows-720", "DOS-720" } },
   { -1, 737, 257, true, 0, { "Windows-737", "ibm-737", "cp737" } },
   { -1, 875, 258, false, 0, { "cp875", "ibm-875", "875" } },
   { -1, 1361, 259, false, 0, { "Windows-1361", "Johab" } },
   { -1, 10000, 260, false, 0, { "Windows-10000" } },
   { -1, 10001, 261, false, 0, { "Windows-10001" } },
   { -1, 10002, 262, false, 0, { "Windows-10002" } },
   { -1, 10003, 263, false, 0, { "Windows-10003" } },
   { -1, 10004, 264, false, 0, { "Windows-10004" } },
   { -1, 10005, 265, false, 0, { "Windows-10005" } },
   { -1, 10006, 266, false, 0, { "Windows-10006" } },
   { -1, 10007, 267, false, 0, { "Windows-10007" } },
   { -1, 10008, 268, false, 0, { "Windows-10008" } },
   { -1, 10010, 269, false, 0, { "Windows-10010" } },
   { -1, 10017, 270, false, 0, { "Windows-10017" } },
   { -1, 10021, 271, false, 0, { "Windows-10021" } },
   { -1, 10029, 272, false, 0, { "Windows-10029" } },
   { -1, 10079, 273, false, 0, { "Windows-10079" } },
   { -1, 10081, 274, false, 0, { "Windows-10081" } },
   { -1, 10082, 275, false, 0, { "Windows-10082" } },
   { -1, 20000, 276, false, 0, { "Windows-20000" } },
   { -1, 20001, 277, false, 0, { "Windows-20001" } },
   { -1, 20002, 278, false, 0, { "Windows-20002" } },
   { -1, 20003, 279, false, 0, { "Windows-20003" } },
   { -1, 20004, 280, false, 0, { "Windows-20004" } },
   { -1, 20005, 281, false, 0, { "Windows-20005" } },
   { -1, 20105, 282, false, 0, { "Windows-20105" } },
   { -1, 20106, 283, false, 0, { "Windows-20106" } },
   { -1, 20107, 284, false, 0, { "Windows-20107" } },
   { -1, 20108, 285, false, 0, { "Windows-20108" } },
   { -1, 20269, 286, false, 0, { "Windows-20269" } },
   { -1, 20833, 287, false, 0, { "Windows-20833" } },
   { -1, 20949, 288, false, 0, { "Windows-20949" } },
   { -1, 21025, 289, false, 0, { "cp1025", "ibm-1025", "1025" } },
   { -1, 21027, 290, false, 0, { "Windows-21027" } },
   { -1, 29001, 291, false, 0, { "Windows-29001" } },
   { -1, 38598, 292, false, 0, { "iso-8859-8-i" } },
   { -1, 50221, 293, true, 0, { "csISO2022JP" } },
   { -1, 50222, 294, false, 0, { "ISO-2022-JP" } },
   { -1, 50229, 295, false, 0, { "Windows-50229" } },
   { -1, 50930, 296, false, 0, { "Windows-50930" } },
   { -1, 50931, 297, false, 0, { "Windows-50931" } },
   { -1, 50933, 298, false, 0, { "Windows-50933" } },
   { -1, 50935, 299, false, 0, { "Windows-50935" } },
   { -1, 50936, 300, false, 0, { "Windows-50936" } },
   { -1, 50937, 301, false, 0, { "Windows-50937" } },
   { -1, 50939, 302, false, 0, { "Windows-50939" } },
   { -1, 51936, 303, false, 0, { "EUC-CN" } },
   { -1, 51950, 304, false, 0, { "Windows-51950" } },
   { -1, 57002, 305, true, 0, { "Windows-57002" } },
   { -1, 57003, 306, true, 0, { "Windows-57003" } },
   { -1, 57004, 307, true, 0, { "Windows-57004" } },
   { -1, 57005, 308, true, 0, { "Windows-57005" } },
   { -1, 57006, 309, true, 0, { "Windows-57006" } },
   { -1, 57007, 310, true, 0, { "Windows-57007" } },
   { -1, 57008, 311, true, 0, { "Windows-57008" } },
   { -1, 57009, 312, true, 0, { "Windows-57009" } },
   { -1, 57010, 313, true, 0, { "Windows-57010" } },
   { -1, 57011, 314, true, 0, { "Windows-57011", "x-iscii-pa", "iscii-gur" } },
};

/* The row count comes from the array's size, so added rows are counted with no further edits. */
#define XREF_ROWS ((int)(sizeof xRef / sizeof xRef[0]))

/* Built on the first lookup, it maps each name found to its row number, stored as the pointer
   value. Row 0 is stored as a null pointer, so lookups test HashTable_Find's result, not the
   value. */
static HashTable *lookupCache;
/* The cached current encoding. STRING_ENCODING_UNKNOWN means it is not resolved yet; a failed
   resolve is never stored, so the next call retries. */
static TextEncoding currentEncoding = STRING_ENCODING_UNKNOWN;
/* 0 when free and 1 while a thread runs start-up; it is taken by compare-and-swap and released by
   an atomic store. */
static volatile uint32_t startupLock;
/* Set to 1 only after a start-up that succeeded, so later calls do no work and leave argv and envp
   as they are. */
static volatile uint32_t startupDone;


static void
unicode_sleep_micros(uint32_t micros)
{
   /* Sleep takes milliseconds, so the time is rounded up: 250000 microseconds sleep 250 ms, and 1
      microsecond sleeps 1 ms. */
   Sleep((micros + 999) / 1000);
}


static void
unicode_store32(volatile uint32_t *word, uint32_t value)
{
   /* A sequentially consistent store, used to release the start-up lock so the next holder sees
      the work done under it. */
   __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}


static uint32_t
unicode_compare_swap32(volatile uint32_t *word, uint32_t oldValue, uint32_t newValue)
{
   /* Swaps in newValue only if the word holds oldValue; the caller treats a nonzero result as the
      lock being held. */
   return Atomic_CompareExchange32(word, oldValue, newValue);
}


/* Builds the loose form used for name matching: every character that is not a letter or digit is
   dropped and letters are lowercased, so "ISO_8859-1" and "ISO-8859-1" both give "iso88591". The
   caller frees the result. */
char *
Unicode_NormalizeEncodingName(const char *encodingName)
{
   /* The output is never longer than the input, so the input's length plus one byte is enough. */
   char *result = Mem_AllocOrPanic(strlen(encodingName) + 1);
   char *out = result;
   const unsigned char *p;

   for (p = (const unsigned char *)encodingName; *p != '\0'; p++) {
      if (isalnum(*p)) {
         *out++ = (char)tolower(*p);
      }
   }
   *out = '\0';
   return result;
}


/*
 * The code page of a "windows-NNN" name; FALSE when the name has another
 * form, so that it is looked up by its text instead.
 */
static bool
unicode_windows_code_page(const char *name, int32_t *codePage)
{
   const char *p;
   int64_t value = 0;

   /* Only the exact prefixes "windows-" and "Windows-" qualify; "WINDOWS-1252" is left to the name
      passes. */
   if (strncmp(name, "windows-", 8) != 0 && strncmp(name, "Windows-", 8) != 0) {
      return false;
   }
   p = name + 8;
   /* "windows-" with nothing after it is not a code page. */
   if (*p == '\0') {
      return false;
   }
   for (; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
         /* Any non-digit rejects the whole name, so "windows-936-2000" is looked up as text and
            found among the GBK row's names. */
         return false;
      }
      /* Digits are gathered left to right: "1252" gives 1, 12, 125, then 1252. */
      value = value * 10 + (*p - '0');
      /* The check runs after each digit, and the 64-bit sum of a value up to INT32_MAX times 10
         plus 9 cannot overflow, so the int32_t result always holds the number. */
      if (value > INT32_MAX) {
         return false;
      }
   }
   *codePage = (int32_t)value;
   return true;
}


/* Returns the row index for a name, or -1. It tries three passes, each returning the first row
   that matches: by Windows code page, by exact name, then by normalized name. */
static int
unicode_find_row(const char *name)
{
   int32_t codePage;
   char *normalized;
   int row;
   int i;

   /* Example: "windows-1252" parses to 1252 and finds the windows-1252 row; a number that no row
      carries falls through to the name passes. */
   if (unicode_windows_code_page(name, &codePage)) {
      for (row = 0; row < XREF_ROWS; row++) {
         if (xRef[row].windowsCodePage == codePage) {
            return row;
         }
      }
   }

   /* The comparison is exact and case-sensitive, and the first row holding the name wins. So
      "ISO-2022-JP" finds the supported row with code page 50220, not the later unsupported one. */
   for (row = 0; row < XREF_ROWS; row++) {
      /* The MAX_ALIASES bound keeps the scan inside the row even when every slot is filled. */
      for (i = 0; i < MAX_ALIASES && xRef[row].names[i] != NULL; i++) {
         if (strcmp(name, xRef[row].names[i]) == 0) {
            return row;
         }
      }
   }

   /* The last pass ignores case and punctuation: "utf8" matches "UTF-8" because both normalize to
      "utf8". Every name is normalized again on each call, and the cache in UnicodeIANALookup
      spares repeated searches for the same name. */
   normalized = Unicode_NormalizeEncodingName(name);
   for (row = 0; row < XREF_ROWS; row++) {
      for (i = 0; i < MAX_ALIASES && xRef[row].names[i] != NULL; i++) {
         char *alias = Unicode_NormalizeEncodingName(xRef[row].names[i]);
         bool equal = strcmp(normalized, alias) == 0;

         free(alias);
         if (equal) {
            /* The normalized copy of the input is freed on both the match path and the miss path. */
            free(normalized);
            return row;
         }
      }
   }
   free(normalized);
   return -1;
}


/* Returns the row index for an encoding name, or -1 with a log line. Found rows are cached by name
   but misses are not, so an unknown name is searched and logged again on every call. */
int
UnicodeIANALookup(const char *encodingName)
{
   /* Values are row numbers, not heap blocks, so the table frees none. */
   HashTable *cache = HashTable_CreateOnce(&lookupCache, 128,
                                           HASH_ISTRING_KEY | HASH_FLAG_ATOMIC |
                                           HASH_FLAG_COPYKEY, NULL);
   void *cached;
   int row;

   /* A NULL name is logged and rejected before it reaches the cache or the search. */
   if (encodingName == NULL) {
      Log("%s: Did not find an IANA match for encoding \"%s\"\n", "UnicodeIANALookup",
          "(null)");
      return -1;
   }
   /* A cached name returns its row with no search. */
   if (HashTable_Find(cache, encodingName, &cached)) {
      return (int)(intptr_t)cached;
   }
   /* Only successful searches are added to the cache below. */
   row = unicode_find_row(encodingName);
   if (row < 0) {
      Log("%s: Did not find an IANA match for encoding \"%s\"\n", "UnicodeIANALookup",
          encodingName);
      return -1;
   }
   /* A racing thread may have added the name first; its row is the same. */
   HashTable_Add(cache, encodingName, (void *)(intptr_t)row);
   return row;
}


/* A supported row gives its TextEncoding; unknown names and unsupported rows give
   STRING_ENCODING_UNKNOWN. */
TextEncoding
Unicode_EncodingNameToEnum(const char *encodingName)
{
   int row = UnicodeIANALookup(encodingName);

   /* row < 0 is tested first because xRef is only indexed after it. */
   if (row < 0 || !xRef[row].supported) {
      return STRING_ENCODING_UNKNOWN;
   }
   return xRef[row].encoding;
}


/* Looks the encoding up afresh on every call, without the cache that Unicode_GetCurrentEncoding
   keeps. */
TextEncoding
UnicodeGetCurrentEncodingInternal(void)
{
   return Unicode_EncodingNameToEnum(CodeSet_GetCurrentEncodingName());
}


TextEncoding
Unicode_GetCurrentEncoding(void)
{
   /* This acquire load pairs with the release store below. Two threads that both find UNKNOWN may
      each resolve the encoding and each store the result. */
   TextEncoding encoding = __atomic_load_n(&currentEncoding, __ATOMIC_ACQUIRE);

   /* An unresolved value is never cached, so later calls retry until the code-set layer reports a
      supported name. */
   if (encoding == STRING_ENCODING_UNKNOWN) {
      encoding = UnicodeGetCurrentEncodingInternal();
      if (encoding != STRING_ENCODING_UNKNOWN) {
         __atomic_store_n(&currentEncoding, encoding, __ATOMIC_RELEASE);
      }
   }
   return encoding;
}


TextEncoding
Unicode_ResolveEncoding(TextEncoding encoding)
{
   /* Only STRING_ENCODING_DEFAULT is replaced, by the current encoding; every other value, valid
      or not, passes through unchanged. */
   if (encoding == STRING_ENCODING_DEFAULT) {
      return Unicode_GetCurrentEncoding();
   }
   return encoding;
}


bool
Unicode_IsEncodingValid(TextEncoding encoding)
{
   /* Checks only the numeric range; the catalogue is not consulted. */
   return encoding >= 0 && encoding <= STRING_ENCODING_MAX_SPECIFIED;
}


/* Gives the preferred name of an encoding from the first row that carries it. Example: 13 is found
   in the ISO-8859-6 row before the ASMO-708 row, and preferredIndex 3 gives "ISO-8859-6". */
const char *
Unicode_EncodingEnumToName(TextEncoding encoding)
{
   int row;

   /* DEFAULT is resolved first, so it gets the local encoding's name. */
   encoding = Unicode_ResolveEncoding(encoding);
   for (row = 0; row < XREF_ROWS; row++) {
      /* A linear scan in table order; the first row wins. */
      if (xRef[row].encoding == encoding) {
         return xRef[row].names[xRef[row].preferredIndex];
      }
   }
   /* A value that no row carries is logged and ends at NOT_REACHED. */
   Log("%s: Unknown encoding %d.\n", "Unicode_EncodingEnumToName", encoding);
   NOT_REACHED();
}


/*
 * NULL when the text was produced, else the failure text to panic with
 * (written into failure when it names the encoding).
 */
static const char *
unicode_startup_work(int argc, const char *icuDataDir, wchar_t **wargv, wchar_t **wenvp,
                     char ***argv, char ***envp, char *failure, size_t failureSize)
{
   const char *encodingName;
   int row;

   /* The code-set layer is set up first, with icuDataDir, which the wrappers may pass as NULL; its
      current encoding name is read only after that. */
   if (!CodeSet_Init(icuDataDir)) {
      return "Failed to initialize codeset.\n";
   }
   /* The local encoding name comes from the code-set layer. */
   encodingName = CodeSet_GetCurrentEncodingName();
   row = UnicodeIANALookup(encodingName);
   /* The local encoding must be found, supported and no greater than
      STRING_ENCODING_MAX_SPECIFIED; otherwise start-up fails with its name in the message. The row
      is kept instead of using Unicode_EncodingNameToEnum, so both conditions can be checked. */
   if (row < 0 || !xRef[row].supported ||
       xRef[row].encoding > STRING_ENCODING_MAX_SPECIFIED) {
      /* The bounded format limits the message to failureSize bytes, however long the encoding name
         is. */
      Str_BoundedFormat(failure, failureSize, "Unsupported local character encoding \"%s\".\n",
                        encodingName);
      return failure;
   }

   /* Wide lists take precedence over narrow ones. argv and envp are replaced by new UTF-8 lists,
      and the old arrays are not freed here. */
   if (wargv != NULL) {
      *argv = Unicode_AllocList((char **)wargv, argc + 1, STRING_ENCODING_UTF16_LE);
      if (*argv == NULL) {
         return "Unicode_AllocList1 failed.\n";
      }
   } else if (argv != NULL) {
      *argv = Unicode_AllocList(*argv, argc + 1, STRING_ENCODING_DEFAULT);
      if (*argv == NULL) {
         return "Unicode_AllocList2 failed.\n";
      }
   }
   if (wenvp != NULL) {
      *envp = Unicode_AllocList((char **)wenvp, -1, STRING_ENCODING_UTF16_LE);
      if (*envp == NULL) {
         return "Unicode_AllocList3 failed.\n";
      }
   } else if (envp != NULL) {
      *envp = Unicode_AllocList(*envp, -1, STRING_ENCODING_DEFAULT);
      if (*envp == NULL) {
         return "Unicode_AllocList4 failed.\n";
      }
   }
   /* NULL reports success to the caller. */
   return NULL;
}


/* Runs start-up once per process under a spin lock: the first successful call does the work, and
   later calls only take and release the lock. A failing call panics and leaves startupDone clear. */
void
Unicode_StartupCore(int argc, const char *icuDataDir, wchar_t **wargv, wchar_t **wenvp,
                    char ***argv, char ***envp)
{
   const char *failure = NULL;
   /* Holds the formatted unsupported-encoding message. It lives in this frame, so failure may
      point into it, and the panic below happens before the function returns. */
   char encodingFailure[160];

   /* Each failed attempt to take the lock sleeps about 250 ms before trying again. */
   while (unicode_compare_swap32(&startupLock, 0, 1) != 0) {
      unicode_sleep_micros(250 * 1000);
   }
   /* startupDone is checked while the lock is held, so two threads can never both run the work. */
   if (!startupDone) {
      failure = unicode_startup_work(argc, icuDataDir, wargv, wenvp, argv, envp,
                                     encodingFailure, sizeof encodingFailure);
      /* Only a full success marks start-up as done. */
      if (failure == NULL) {
         startupDone = 1;
      }
   }
   /* The lock is released before any panic, so the panic never runs while it is held. */
   unicode_store32(&startupLock, 0);

   if (failure != NULL) {
      /* A text, not a format: an encoding name may hold a '%'. */
      Panic("%s", failure);
   }
}


/* Takes wide argument and environment lists and passes no data directory. */
void
Unicode_StartupWide(int argc, wchar_t **wargv, wchar_t **wenvp, char ***argv, char ***envp)
{
   Unicode_StartupCore(argc, NULL, wargv, wenvp, argv, envp);
}


/* Takes narrow lists in the local encoding, with the given data directory. */
void
Unicode_StartupWithIcuDir(int argc, char ***argv, char ***envp, const char *icuDataDir)
{
   Unicode_StartupCore(argc, icuDataDir, NULL, NULL, argv, envp);
}


/* Takes narrow lists and passes no data directory. */
void
Unicode_Startup(int argc, char ***argv, char ***envp)
{
   Unicode_StartupCore(argc, NULL, NULL, NULL, argv, envp);
}
