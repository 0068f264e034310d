/*
 * Turns manifest records into JSON text and back, and a backup result into a JSON value. Writing
 * goes through a small append-only writer that shares one output string with its nested records.
 * Decoding pulls values from a JsonReader, descending from the manifest to its file list and each
 * file; every level fills a local record, then checks that its required keys were seen. The first
 * error at any level is returned and the partly filled record is dropped.
 */
#include "backup/manifest.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "json.h"
#include "payload.h"

namespace quarn {

namespace {

// ---- the pretty text ---------------------------------------------------------

// Writes members of one object at one indentation; the object's braces are the caller's.
class PrettyObject {
 public:
  // `depth` is the level of the members, not of the braces, so the closing brace lands one level
  // further out. The writer keeps a reference to `out`, which must outlive it.
  PrettyObject(std::string& out, int depth) : out_(out), depth_(depth) {}

  void text(std::string_view key, std::string_view value) { json_write_text(begin(key), value); }
  void integer(std::string_view key, std::uint64_t value) { begin(key) += fmt::format("{}", value); }
  void integer(std::string_view key, std::int64_t value) { begin(key) += fmt::format("{}", value); }
  void boolean(std::string_view key, bool value) { begin(key) += value ? "true" : "false"; }
  // An array of `count` elements, each written by `element(i, depth)` at the array's inner depth.
  template <class Element>
  void array(std::string_view key, std::size_t count, Element&& element) {
    // `element` gets no string to write to: it has to append to the same string this writer holds,
    // or its text would not land between the brackets. For a writer at depth 1, elements are
    // indented by four spaces and the closing bracket by two.
    std::string& out = begin(key);
    if (count == 0) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
      out += i == 0 ? "\n" : ",\n";
      indent(out, depth_ + 1);
      element(i, depth_ + 1);
    }
    out += '\n';
    indent(out, depth_);
    out += ']';
  }
  // Ends the object's last member and writes its closing brace at the parent's depth.
  void close() {
    // The opening brace comes with the first member, so an object without members has none yet and
    // gets both braces here.
    if (first_) {
      out_ += "{}";
      return;
    }
    out_ += '\n';
    indent(out_, depth_ - 1);
    out_ += '}';
  }

  static void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

 private:
  // Writes the separator, the indentation and the key, then hands back the string so that the
  // caller appends the value directly behind the colon. The first call opens the object and later
  // ones write the comma, which is why no member needs to know whether another follows.
  std::string& begin(std::string_view key) {
    out_ += first_ ? "{\n" : ",\n";
    first_ = false;
    indent(out_, depth_);
    json_write_text(out_, key);
    out_ += ": ";
    return out_;
  }

  std::string& out_;
  int depth_;
  bool first_ = true;
};

void write_file_record(std::string& out, const ManifestFile& file, int depth) {
  // The members sit one level inside the record. In the manifest's file list `depth` is 2, so
  // members are indented by six spaces and the closing brace by four.
  PrettyObject o(out, depth + 1);
  o.text("path", file.path);
  o.text("sha256", file.sha256);
  o.integer("bytes", file.bytes);
  if (file.external) o.boolean("external", true);
  o.close();
}

// ---- decoding ------------------------------------------------------------------

enum ManifestField : std::size_t {
  // The enumerators are positions in kManifestKeys, so both lists must keep the same order: kFiles
  // is 7 and "files" is the key at index 7. A key added or moved in only one of them would send
  // values to the wrong member.
  kFormat,
  kVersion,
  kSchemaVersion,
  kCreatedAt,
  kProperties,
  kDeals,
  kClients,
  kFiles,
  kMissingMedia,
  kTrustedAt,
};
constexpr std::string_view kManifestKeys[] = {"format",     "version", "schemaVersion", "createdAt",
                                              "properties", "deals",   "clients",       "files",
                                              "missingMedia", "trustedAt"};

// Positions in kFileKeys, under the same rule of matching order.
enum FileField : std::size_t { kPath, kSha256, kBytes, kExternal };
constexpr std::string_view kFileKeys[] = {"path", "sha256", "bytes", "external"};

// A non-negative integer written without fraction or exponent, at most `max`.
Decoded<std::uint64_t> next_unsigned(JsonReader& in, std::uint64_t max, std::string_view expected) {
  QUARN_DECODE_ASSIGN(nlohmann::json value, in.read_tree());
  if (!value.is_number_unsigned()) return wrong_type_error(expected);
  auto n = value.get<std::uint64_t>();
  // The bound is checked on the full 64-bit number before the caller stores it in a narrower
  // member. A "version" of 4294967296 is therefore refused instead of wrapping to 0.
  if (n > max) return invalid_value_error(fmt::format("{} above {}", n, max));
  return n;
}

// The next value, which must be an object, read as a record of `keys`.
template <class ReadField>
Decoded<RecordShape> next_object(JsonReader& in, std::span<const std::string_view> keys, std::string_view what,
                                 ReadField&& read_field) {
  // Peeking leaves the value unread, so one of another kind is refused with `what` as the
  // expectation.
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind != JsonKind::kObject) return in.refuse_value(what);
  return read_record(in, keys, what, read_field);
}

Decoded<ManifestFile> next_file(JsonReader& in) {
  ManifestFile file;
  // Stores the value of the key at index `field` into the local record. The default case takes
  // "external", so a new field needs a case of its own or it would be read as that flag.
  auto read_field = [&](std::size_t field) -> Decoded<void> {
    switch (field) {
      case kPath: return store_field(file.path, next_text(in));
      case kSha256: return store_field(file.sha256, next_text(in));
      case kBytes:
        return store_field(file.bytes,
                           next_unsigned(in, std::numeric_limits<std::uint64_t>::max(), "an unsigned integer"));
      default: return store_field(file.external, next_bool(in));
    }
  };
  QUARN_DECODE_ASSIGN(RecordShape shape, next_object(in, kFileKeys, "a file object", read_field));
  // "external" is left out of the required keys; without it the member keeps its initial false.
  // The index found here picks the key's name for the error.
  if (auto missing = first_missing(shape, {kPath, kSha256, kBytes})) return missing_key_error(kFileKeys[*missing]);
  return file;
}

Decoded<std::vector<ManifestFile>> next_files(JsonReader& in) {
  QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
  if (kind != JsonKind::kArray) return in.refuse_value("a list of file objects");
  QUARN_DECODE_TRY(in.enter_array());
  std::vector<ManifestFile> files;
  // The loop ends only at the end of the array or at an error; an empty array gives an empty list.
  for (;;) {
    QUARN_DECODE_ASSIGN(bool more, in.next_element());
    if (!more) return files;
    QUARN_DECODE_ASSIGN(ManifestFile file, next_file(in));
    files.push_back(std::move(file));
  }
}

Decoded<Manifest> next_manifest(JsonReader& in) {
  Manifest m;
  auto read_field = [&](std::size_t field) -> Decoded<void> {
    switch (field) {
      case kFormat: return store_field(m.format, next_text(in));
      case kVersion:
        return store_field(m.version,
                           next_unsigned(in, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer"));
      case kSchemaVersion: return store_field(m.schema_version, next_i64(in));
      case kCreatedAt: return store_field(m.created_at, next_text(in));
      case kProperties: return store_field(m.properties, next_i64(in));
      case kDeals: return store_field(m.deals, next_i64(in));
      case kClients: return store_field(m.clients, next_i64(in));
      case kFiles: return store_field(m.files, next_files(in));
      case kMissingMedia: return store_field(m.missing_media, next_text_list(in));
      default: return store_field(m.trusted_at, next_nullable_text(in));
    }
  };
  QUARN_DECODE_ASSIGN(RecordShape shape, next_object(in, kManifestKeys, "a manifest object", read_field));
  // The two keys not named here may be absent: missing_media then stays empty and trusted_at stays
  // unset.
  if (auto missing = first_missing(shape, {kFormat, kVersion, kSchemaVersion, kCreatedAt, kProperties, kDeals,
                                           kClients, kFiles}))
    return missing_key_error(kManifestKeys[*missing]);
  return m;
}

}  // namespace

std::uint32_t backup_manifest_version(const std::vector<ManifestFile>& files) {
  // One external file is enough for 2; an empty list gives 1, since any_of finds nothing in it.
  return std::any_of(files.begin(), files.end(), [](const ManifestFile& f) { return f.external; }) ? 2 : 1;
}

std::int64_t manifest_schema_version(std::int64_t user_version) {
  // The default also takes 0 and negative numbers, so both 4 and 7 give 5.
  switch (user_version) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 4;
    default: return 5;
  }
}

std::string write_backup_manifest(const Manifest& m) {
  std::string out;
  // Depth 1 puts the members at two spaces and the final brace in the first column. The calls
  // below fix the order of the keys in the text.
  PrettyObject o(out, 1);
  o.text("format", m.format);
  o.integer("version", std::uint64_t{m.version});
  o.integer("schemaVersion", m.schema_version);
  o.text("createdAt", m.created_at);
  o.integer("properties", m.properties);
  o.integer("deals", m.deals);
  o.integer("clients", m.clients);
  o.array("files", m.files.size(), [&](std::size_t i, int depth) { write_file_record(out, m.files[i], depth); });
  // The decoder reads an absent key as an empty list, so leaving it out loses nothing.
  if (!m.missing_media.empty()) {
    o.array("missingMedia", m.missing_media.size(), [&](std::size_t i, int) { json_write_text(out, m.missing_media[i]); });
  }
  o.close();
  return out;
}

Decoded<Manifest> decode_backup_manifest(std::string_view text) { return read_whole_text(text, next_manifest); }

nlohmann::json backup_result_to_value(const BackupResult& r) {
  // nlohmann::json keeps object keys sorted, so the order of these assignments does not decide the
  // order in the answer.
  nlohmann::json v = nlohmann::json::object();
  v["bytes"] = r.bytes;
  value_map_put_i64(v, "clients", r.clients);
  value_map_put_text(v, "createdAt", r.created_at);
  value_map_put_i64(v, "deals", r.deals);
  value_map_put_text(v, "fileName", r.file_name);
  v["mediaFiles"] = r.media_files;
  value_map_put_text_list(v, "missingMedia", r.missing_media);
  value_map_put_text(v, "path", r.path);
  value_map_put_i64(v, "properties", r.properties);
  return v;
}

}  // namespace quarn
