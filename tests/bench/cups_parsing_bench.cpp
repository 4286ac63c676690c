// Our device-ID parser and make-and-model normaliser against libcups's exported ones, on the
// same inputs.
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include "cups_support/cups_1284_values.h"
#include "cups_support/ppd_normalize.h"

// libcups exports these from libcups.so.2 without a public header.
extern "C" int _cupsGet1284Values(const char *device_id, cups_option_t **values);
extern "C" char *_ppdNormalizeMakeAndModel(const char *make_and_model, char *buffer,
                                           size_t bufsize);

namespace {

// Shaped like what label and office printers report: short and long keys, command-set lists,
// padding, a missing last semicolon, an overlong value.
const std::vector<std::string> kDeviceIds = {
    "MFG:Zorv;CMD:ZPL,EPL;MDL:ZL-420;CLS:PRINTER;DES:Zorv ZL-420 Label Printer;SN:ZL42001234;",
    "MANUFACTURER:Acme;COMMAND SET:PJL,PCL,PCLXL,POSTSCRIPT,PDF,URF;MODEL:Acme LP100 Series;"
    "CLASS:PRINTER;DESCRIPTION:Acme LP100 Series;SERIALNUMBER:A1B2C3D4E5;CID:ACME_LP100;",
    "MFG:Acme;MDL:LP 20;CMD:ESCPL2,BDC,D4,D4PX;CLS:PRINTER;DES:Acme LP 20;",
    " MFG : Zorv ; MDL : ZL Mini (BT) ; SN : 0042 ",
    "MFG:Zorv;MDL:ZL-300;CMD:TSPL2;CLS:PRINTER;DES:Zorv ZL-300 203dpi;SERN:Q7-000981",
    "MFG:Acme;CMD:PJL,PML,PCL3GUI,PCL3,PJL,DW-PCL,802.11,DESKJET,DYN;MDL:Acme Office 7;"
    "CLS:PRINTER;DES:Acme Office 7 All-in-One;CID:ACME_PCL3;LEDMDIS:USB#FF#CC#00,USB#07#01#02;"
    "S:038080C484001021007c0000000c1400044;Z:05000009000009,12000,17000000000000;",
    "MFG:Zorv;MDL:" + std::string(300, 'M') + ";SN:LONG;",
    "MDL:ZL-200;",
};

// Covers leading blanks, parentheses round the whole text, a make in lower case, a make given
// twice in different forms, and product names without a make.
const std::vector<std::string> kMakeAndModels = {
    "Zorv ZL-420",
    "deskjet 7",
    "(Hewlett-Packard ZX 9)",
    "Lexmark International XL 5",
    "laserwriter II",
    "  Acme LP100 Label Printer",
    "Eastman 9",
    "Hewlett-Packard hp Office 7",
    "agfa Film 3",
    "ZL Mini (BT)",
};

// Times one parser over the whole ID list. Both libraries go through this same loop, so its
// overhead weighs equally on each side. One iteration is eight parses, and the reported time is
// for all eight.
template <typename Parse> void parse_all(benchmark::State &state, Parse parse) {
    for (auto _ : state) {
        for (const std::string &id : kDeviceIds) {
            cups_option_t *values = nullptr;
            int count = parse(id.c_str(), &values);
            benchmark::DoNotOptimize(values);
            // Freeing is part of the timed work on both sides; without it every iteration would
            // leak the option arrays of all the IDs.
            cupsFreeOptions(count, values);
        }
    }
    // Turns iterations into single parses for the items-per-second figure: 1000 iterations of 8
    // IDs count as 8000.
    state.SetItemsProcessed(state.iterations() * kDeviceIds.size());
}

// Like parse_all, but each of the ten texts is written into the same stack buffer, so no
// allocation by the loop enters the time.
template <typename Normalize> void normalize_all(benchmark::State &state, Normalize normalize) {
    char buffer[256];
    for (auto _ : state) {
        for (const std::string &text : kMakeAndModels) {
            benchmark::DoNotOptimize(normalize(text.c_str(), buffer, sizeof(buffer)));
            // DoNotOptimize above keeps the returned pointer; this makes the compiler assume the
            // buffer's bytes are read, so the writes cannot be dropped.
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kMakeAndModels.size());
}

void BM_Get1284Values_zorv(benchmark::State &state) {
    parse_all(state, zorv::_cupsGet1284Values);
}
void BM_Get1284Values_libcups(benchmark::State &state) {
    // The leading :: selects the extern "C" declaration above, which is the libcups function; the
    // zorv:: one has the same name.
    parse_all(state, ::_cupsGet1284Values);
}
void BM_NormalizeMakeAndModel_zorv(benchmark::State &state) {
    normalize_all(state, zorv::_ppdNormalizeMakeAndModel);
}
void BM_NormalizeMakeAndModel_libcups(benchmark::State &state) {
    normalize_all(state, ::_ppdNormalizeMakeAndModel);
}

} // namespace

// ratio_reporter pairs benchmarks by name, so the two of a pair may differ only in "/zorv" and
// "/libcups".
BENCHMARK(BM_Get1284Values_zorv)->Name("Get1284Values/zorv");
BENCHMARK(BM_Get1284Values_libcups)->Name("Get1284Values/libcups");
BENCHMARK(BM_NormalizeMakeAndModel_zorv)->Name("NormalizeMakeAndModel/zorv");
BENCHMARK(BM_NormalizeMakeAndModel_libcups)->Name("NormalizeMakeAndModel/libcups");
