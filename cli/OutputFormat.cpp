#include "cli/OutputFormat.h"

#include <cctype>
#include <vector>

#include "cli/CliError.h"

namespace veltrane {

namespace {

// The codec decides where the sample format comes from: a non-zero one is used as it stands, 0
// leaves the choice to --bits and the input. Rows may share a major, as ogg and opus do, and then
// only the codec tells them apart.
struct Container {
  const char* name;
  int32_t major;
  int32_t codec;  // the only sample format of a compressed container, else 0
  bool pipe;      // can be written to a pipe (WAV and RF64 by our own header)
};

// The names --type takes and the extensions that choose a container. AIFF,
// CAF and W64 are finished by seeking back to the header, which a pipe cannot.
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, 0, true},
    {"w64", SF_FORMAT_W64, 0, false},
    {"rf64", SF_FORMAT_RF64, 0, true},
    {"flac", SF_FORMAT_FLAC, 0, true},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, true},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, true},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, false},
    {"aiff", SF_FORMAT_AIFF, 0, false},
    {"caf", SF_FORMAT_CAF, 0, false},
    {"au", SF_FORMAT_AU, 0, true},
};

// Further extensions for rows of kContainers. They work for --type as well, but TypeList leaves
// them out.
struct Alias {
  const char* extension;
  const char* name;
};
constexpr Alias kAliases[] = {{"aif", "aiff"}, {"aifc", "aiff"}, {"snd", "au"}, {"oga", "ogg"}};

// Each rate list is both the test and the text of the refusal, so a changed rate shows up in the
// message too.
constexpr int32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// A WAV's sizes are unsigned 32-bit words; the header and any chunks after
// the data must fit as well.
constexpr int64_t kWavLimitBytes = 0xFFFFFFFFll - 4096;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Ignores case and resolves an alias first: AIF becomes aif, then aiff, and finds that row. No
// alias leads to another alias, so the first loop may run on after a hit. An unknown name gives
// null.
const Container* FindContainer(const std::string& name) {
  std::string key = Lower(name);
  for (const Alias& a : kAliases) {
    if (key == a.extension) key = a.name;
  }
  for (const Container& c : kContainers) {
    if (key == c.name) return &c;
  }
  return nullptr;
}

// The reverse lookup, from a libsndfile format word. Ogg with Vorbis gives ogg and Ogg with Opus
// gives opus; Ogg with another codec gives null, and Choose then keeps the input's major.
const Container* ContainerOf(int32_t format) {
  const int32_t major = format & SF_FORMAT_TYPEMASK;
  const int32_t sub = format & SF_FORMAT_SUBMASK;
  for (const Container& c : kContainers) {
    if (c.major == major && (c.codec == 0 || c.codec == sub)) return &c;
  }
  return nullptr;
}

std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The dot counts only in the last path component and with something after it: takes/v1.2/mix has
  // no extension, takes/mix.v2.FLAC has FLAC.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
  return path.substr(dot + 1);
}

int32_t SubformatForBits(const std::string& bits) {
  if (bits == "16") return SF_FORMAT_PCM_16;
  if (bits == "24") return SF_FORMAT_PCM_24;
  if (bits == "32") return SF_FORMAT_PCM_32;
  if (bits == "float") return SF_FORMAT_FLOAT;
  return 0;
}

int32_t PcmBits(int32_t sub) {
  switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

// Marks the sample formats that may move to another container. Mu-law and A-law are not among
// them, so a mu-law WAV turned into AU becomes float.
bool Uncompressed(int32_t sub) {
  return PcmBits(sub) > 0 || sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Serves the WAV size sum in Choose. The default of 2 is exact for 16-bit PCM and an estimate for
// codecs without whole-byte samples.
int64_t BytesPerSample(int32_t sub) {
  switch (sub) {
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    default:
      return 2;
  }
}

// Rate and channel count are part of the question, so the same format can pass for one input and
// fail for another.
bool Writable(int32_t format, const SF_INFO& like) {
  SF_INFO probe = {};
  probe.samplerate = like.samplerate;
  probe.channels = like.channels;
  probe.format = format;
  return sf_format_check(&probe) != 0;
}

template <size_t N>
std::string RateList(const int32_t (&rates)[N]) {
  std::string text;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) text += i + 1 == N ? " or " : ", ";
    text += std::to_string(rates[i]);
  }
  return text;
}

template <size_t N>
bool RateIn(int32_t rate, const int32_t (&rates)[N]) {
  for (int32_t r : rates) {
    if (r == rate) return true;
  }
  return false;
}

// A codec's sample rates: refused before any work when the input's is not one.
template <size_t N>
void CheckRate(const std::string& shown, const char* codec, int32_t rate, const int32_t (&rates)[N]) {
  if (RateIn(rate, rates)) return;
  throw CliError::Usage(shown + ": " + codec + " cannot be written at " + std::to_string(rate) + " Hz (it takes " +
                        RateList(rates) + " Hz); resample the input first or choose another format");
}

// --type, else OUTPUT's extension, else the input's; WAV on standard output.
// Null for an input whose container is none of ours.
const Container* PickContainer(const SF_INFO& input, const std::string& outputPath, bool toStdout,
                               const std::string& type) {
  if (!type.empty()) return FindContainer(type);
  if (toStdout) return FindContainer("wav");
  const Container* container = FindContainer(Extension(outputPath));
  return container != nullptr ? container : ContainerOf(input.format);
}

// The widths --bits takes that `major` can hold at the input's rate and
// channels, as "16 or 24".
std::string WidthsThatFit(int32_t major, const SF_INFO& input) {
  std::vector<std::string> widths;
  for (const char* b : {"16", "24", "32", "float"}) {
    if (Writable(major | SubformatForBits(b), input)) widths.push_back(b);
  }
  std::string fits;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) fits += i + 1 == widths.size() ? " or " : ", ";
    fits += widths[i];
  }
  return fits;
}

// The sample format in `major`: a compressed container's codec, --bits, the
// input's where the container holds it, else float, else 24-bit.
int32_t PickSubformat(const Container* container, int32_t major, const SF_INFO& input, const std::string& bits,
                      const std::string& name) {
  const int32_t inputMajor = input.format & SF_FORMAT_TYPEMASK;
  const int32_t inputSub = input.format & SF_FORMAT_SUBMASK;
  if (container != nullptr && container->codec != 0) {
    if (!bits.empty()) {
      throw CliError::Usage("--bits " + bits + ": " + name +
                            " is a compressed format with no sample width; leave --bits out or choose wav, flac, ...");
    }
    return container->codec;
  }
  if (!bits.empty()) {
    const int32_t sub = SubformatForBits(bits);
    if (!Writable(major | sub, input)) {
      const std::string fits = WidthsThatFit(major, input);
      throw CliError::Usage("--bits " + bits + ": " + name + " cannot hold " +
                            (bits == "float" ? std::string("float samples") : bits + "-bit samples") +
                            (fits.empty() ? std::string() : " (it takes " + fits + ")"));
    }
    return sub;
  }
  // A codec is kept only within its own container: libsndfile's check
  // accepts MP3 data in a WAV, but cannot write it.
  if ((major == inputMajor || Uncompressed(inputSub)) && Writable(major | inputSub, input)) return inputSub;
  if (Writable(major | SF_FORMAT_FLOAT, input)) return SF_FORMAT_FLOAT;
  return SF_FORMAT_PCM_24;
}

}  // namespace

std::string OutputFormat::TypeList() {
  std::string text;
  for (const Container& c : kContainers) {
    if (!text.empty()) text += ", ";
    text += c.name;
  }
  return text;
}

std::vector<std::string> OutputFormat::Extensions() {
  std::vector<std::string> extensions;
  for (const Container& c : kContainers) extensions.push_back(c.name);
  for (const Alias& a : kAliases) extensions.push_back(a.extension);
  return extensions;
}

void OutputFormat::CheckType(const std::string& type) {
  if (FindContainer(type) == nullptr) {
    throw CliError::Usage("--type: unknown type '" + type + "' (expected one of " + TypeList() + ")");
  }
}

// Unlike --type, the value must match in its exact case, so FLOAT is refused.
void OutputFormat::CheckBits(const std::string& bits) {
  if (SubformatForBits(bits) == 0) {
    throw CliError::Usage("--bits: bad value '" + bits + "' (expected 16, 24, 32 or float)");
  }
}

void OutputFormat::CheckEmpty(const std::string& shown) const {
  const int32_t major = info.format & SF_FORMAT_TYPEMASK;
  const int32_t sub = info.format & SF_FORMAT_SUBMASK;
  // libsndfile writes an Opus header no reader takes without a packet after
  // it, and an MP3 without a frame is no MP3 to other readers.
  if (sub == SF_FORMAT_OPUS || major == SF_FORMAT_MPEG) {
    throw CliError::Usage(shown + ": the input has no audio, and " + name +
                          " cannot hold an empty stream; choose another format (wav, flac, ...)");
  }
}

bool OutputFormat::WavFamily() const {
  const int32_t major = info.format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_RF64;
}

OutputFormat OutputFormat::Choose(const SF_INFO& input, int64_t frames, const std::string& outputPath, bool toStdout,
                                  bool toPipe, const std::string& type, const std::string& bits) {
  const std::string shown = toStdout ? "standard output" : outputPath;
  const Container* container = PickContainer(input, outputPath, toStdout, type);
  const int32_t inputMajor = input.format & SF_FORMAT_TYPEMASK;
  OutputFormat out;
  out.info.samplerate = input.samplerate;
  out.info.channels = input.channels;
  int32_t major = container != nullptr ? container->major : inputMajor;
  out.name = container != nullptr ? container->name : "the input's format";
  if (toPipe && (container == nullptr || !container->pipe)) {
    throw CliError::Usage(shown + ": " + out.name + " cannot be written to " +
                          (toStdout ? "a pipe" : "a FIFO, device or socket") +
                          " (it is finished by seeking back); use --type wav, rf64, au, flac, ogg or opus, or write "
                          "to a file");
  }
  // Same container as the input: keep its byte order too.
  const int32_t endian = major == inputMajor ? input.format & SF_FORMAT_ENDMASK : 0;
  int32_t sub = PickSubformat(container, major, input, bits, out.name);

  // On a pipe a WAV's header is the tool's own, which describes plain
  // samples only (PCM, float). A codec kept from the input (A-law, u-law,
  // GSM, ADPCM: none finer than 16 bits) is written as 16-bit PCM instead.
  const bool wavFamily = major == SF_FORMAT_WAV || major == SF_FORMAT_RF64;
  if (toPipe && wavFamily && !Uncompressed(sub)) {
    out.note = shown + ": the input's encoding cannot be streamed in a WAV; written as 16-bit PCM";
    sub = SF_FORMAT_PCM_16;
  }
  if (sub == SF_FORMAT_OPUS) CheckRate(shown, "Opus", input.samplerate, kOpusRates);
  if (major == SF_FORMAT_MPEG) CheckRate(shown, "MP3", input.samplerate, kMp3Rates);

  if (major == SF_FORMAT_WAV) {
    const int64_t bytes = frames * input.channels * BytesPerSample(sub);
    if (frames == kUnknownLength && !toPipe) {
      major = SF_FORMAT_RF64;
      out.rf64Downgrade = true;
    } else if (frames != kUnknownLength && bytes > kWavLimitBytes) {
      major = SF_FORMAT_RF64;
      out.note = shown + ": the audio passes the 4 GiB a WAV file can hold; written as RF64 (a WAV for large files)";
    }
  }
  out.info.format = major | sub | endian;
  out.pcmBits = PcmBits(sub);
  if (!Writable(out.info.format, input)) {
    throw CliError::Usage(shown + ": " + out.name + " cannot hold this audio (" + std::to_string(input.channels) +
                          " channels, " + std::to_string(input.samplerate) + " Hz); choose another format");
  }
  return out;
}

}  // namespace veltrane
