// The sample maker's digitizer formats: the same pulses as the record files,
// quantized to an ADC (counts on a baseline, in the digitizer's negative
// polarity) and written in any format Tremola reads: the DC440 text records
// (awd, then in volts again, with enough decimals to read back exactly), or
// CoMPASS, wavedump or ABCD files, one output file per record file.
#pragma once

#include <cstdint>
#include <string>

#include "input/formats/formats.h"

// One record file's pulses as the generator made them.
constexpr int SAMPLE_FILE_PULSES = 100;
constexpr int SAMPLE_FILE_SAMPLES = 83;

struct SampleFile {
    int number = 0;                                  // the record file's number, from 1
    std::uint64_t stamps[SAMPLE_FILE_PULSES] = {};   // each pulse's time stamp, picoseconds
    double volts[SAMPLE_FILE_PULSES][SAMPLE_FILE_SAMPLES] = {};  // positive-going volts
};

struct SampleFormatOptions {
    FormatId format = FORMAT_AWD;
    // Quantize to the ADC: set by any of --format (other than awd),
    // --adc-bits, --vpp and --baseline. Without it the record files are
    // written exactly as before.
    bool quantize = false;
    int adc_bits = ADC_BITS_DEFAULT;
    double vpp = ADC_VPP_DEFAULT;
    bool baseline_given = false;
    double baseline = 0.0;  // counts; when not given, 15/16 of the full scale
    // --no-waveforms: CoMPASS files with energy and energy short only, as
    // a firmware-PSD measurement writes them.
    bool waveforms = true;
};

// The record files' first lines, before their time stamps.
extern const char RECORD_HEADER_LINES[];

// The help lines of the options below, joined into the usage text.
#define SAMPLE_FORMAT_USAGE_LINES                                                                           \
    "  --format NAME write the pulses quantized to an ADC in format NAME: awd (the record files),\n"        \
    "                compass-bin, compass-csv, wavedump, wavedump-ascii, abcd-adw or abcd-ade\n"            \
    "  --adc-bits B  bits of that ADC, 8 to 16 (default 14)\n"                                              \
    "  --vpp V       its input range in volts, above 0 (default 2)\n"                                       \
    "  --baseline COUNTS  the baseline the pulses go down from (default 15/16 of the ADC's full scale)\n"    \
    "  --no-waveforms with --format compass-bin or compass-csv: the charges alone, no samples\n"

// Whether `option` is one of --format, --adc-bits, --vpp and --baseline
// (each takes a value).
bool is_sample_format_option(const std::string& option);

// Takes the value of one of them. Returns false with *why (one sentence)
// when the value is refused.
bool set_sample_format_option(const std::string& option, const char* value, SampleFormatOptions* options,
                              std::string* why);

// Checks the options together once all are read (a baseline inside the
// ADC's range; --no-waveforms with a CoMPASS format). Returns false with *why.
bool sample_format_options_fit(const SampleFormatOptions& options, std::string* why);

// The ADC settings the sample maker quantizes with, which a reader given
// the same --adc-bits, --vpp and (fixed) --baseline reads back exactly.
AdcSettings sample_adc(const SampleFormatOptions& options);

// The time stamps are quantized to this tick (wavedump's trigger time tag
// counts 8 ns), so that every format carries the same ones.
constexpr std::uint64_t SAMPLE_TICK_PS = 8000;

// Quantizes one file's pulses and stamps; writes them (when `write`) as
// `data_dir`/DC440 Ch1_N.awd or `data_dir`/sample_NNNNNN.EXT, atomically;
// and (when `store` is not null) puts the volts a reader reads back into
// store[pulse * 100 + sample] (slots 83..99 untouched). Returns false
// after a message on stderr when the file cannot be written.
bool put_sample_file(const SampleFormatOptions& options, const std::string& data_dir, const SampleFile& file,
                     bool write, float* store);

// The name of record file `number` in `format`, without its folder.
std::string sample_file_name(FormatId format, int number);
