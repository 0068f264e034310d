/*
 * Takes the page's calls through the bridge from request text to answer envelope. read_invoke
 * turns the text into a command and its args or a finished refusal, read_call_args picks out
 * command and payload, and answer_call runs them on the shared state. The first tests check the
 * reading and writing steps without any state; the BridgeCall tests run commands against an opened
 * store, logging in first where the command needs it. ChunkRequest sends the same upload chunk by
 * different roads and compares both the envelope and the staged bytes. The NativeRoad tests check
 * which views are answered and where in the ring a chunk may lie.
 */
#include "bridge.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base64.h"
#include "bridge_native.h"
#include "dispatch.h"
#include "json.h"
#include "logging.h"
#include "media.h"
#include "open_data.h"
#include "shell_test_support.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using nlohmann::json;
using testing::ShellStateTest;

json envelope_of(const std::string& text) { return json::parse(text); }

// The refusal envelope `read_invoke` answered, parsed; null when it read a request.
json refused(std::string_view text) {
  auto read = read_invoke(text);
  auto* envelope = std::get_if<std::string>(&read);
  return envelope ? envelope_of(*envelope) : json(nullptr);
}

// nested(2, "x") gives [[x]]. With no inner text the innermost pair is an empty array, so `levels`
// is the full depth.
std::string nested(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(BridgeInvokes, NamesMatchExactly) {
  EXPECT_EQ(find_invoke("quarn_call"), Invoke::kCall);
  EXPECT_EQ(find_invoke("quarn_exit"), Invoke::kExit);
  EXPECT_EQ(find_invoke("quarn_update_check"), Invoke::kUpdateCheck);
  EXPECT_EQ(find_invoke("quarn_update_install"), Invoke::kUpdateInstall);
  EXPECT_EQ(find_invoke("quarn_print"), Invoke::kPrint);
  EXPECT_EQ(find_invoke("plugin:app|version"), Invoke::kAppVersion);
  EXPECT_EQ(find_invoke("plugin:event|listen"), Invoke::kListen);
  EXPECT_EQ(find_invoke("plugin:event|unlisten"), Invoke::kUnlisten);
  EXPECT_EQ(find_invoke("plugin:window|set_title"), Invoke::kSetTitle);
  EXPECT_EQ(find_invoke("plugin:window|destroy"), Invoke::kDestroy);
  EXPECT_EQ(find_invoke("plugin:opener|open_url"), Invoke::kOpenUrl);
  // The last name has its length given so that the zero byte stays in the view: a comparison that
  // stopped at the zero would take these 11 characters for quarn_call.
  for (std::string_view other : std::initializer_list<std::string_view>{"", "QUARN_CALL", "quarn_call ", "quarn_cal", "plugin:window|set_size",
                                 "plugin:window|close", "plugin:dialog|open", std::string_view("quarn_call\0", 11)})
    EXPECT_EQ(find_invoke(other), Invoke::kUnknown) << other;
}

TEST(BridgeInvokes, RequestTextIsReadOrRefusedWithAnEnvelope) {
  auto read = read_invoke(R"({"cmd":"quarn_call","args":{"command":"bootstrap","payload":[1,{"a":null}]}})");
  ASSERT_TRUE(std::holds_alternative<InvokeRequest>(read));
  EXPECT_EQ(std::get<InvokeRequest>(read).cmd, "quarn_call");
  EXPECT_EQ(std::get<InvokeRequest>(read).args["payload"], json::parse(R"([1,{"a":null}])"));
  // No args is an empty object.
  read = read_invoke(R"({"cmd":"quarn_exit"})");
  ASSERT_TRUE(std::holds_alternative<InvokeRequest>(read));
  EXPECT_EQ(std::get<InvokeRequest>(read).args, json::object());

  for (std::string_view bad : {"", "not json", "[]", "\"quarn_call\"", R"({"args":{}})", R"({"cmd":5})",
                               R"({"cmd":"quarn_call","args":[1]})", R"({"cmd":"quarn_call"} trailing)"}) {
    SCOPED_TRACE(bad);
    json envelope = refused(bad);
    EXPECT_EQ(envelope["ok"], false);
    // These errors are plain text, unlike a command's refusal, which is an object with a code.
    EXPECT_TRUE(envelope["error"].is_string());
  }
}

TEST(BridgeInvokes, PayloadsDeeperThan128LevelsAreRefusedBeforeReading) {
  auto request = [](const std::string& payload) {
    return R"({"cmd":"quarn_call","args":{"command":"bootstrap","payload":)" + payload + "}}";
  };
  // The payload lies inside two objects, so the whole text here is 130 levels deep and is still
  // read. One more bracket is refused, so the limit is 128 levels for the payload itself.
  EXPECT_TRUE(std::holds_alternative<InvokeRequest>(read_invoke(request(nested(128)))));
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(std::holds_alternative<InvokeRequest>(read_invoke(request(nested(2, "\"[[[[\\\"[[[\"") ))));
  const json too_deep{{"ok", false},
                      {"error", {{"code", "VALIDATION_ERROR"}, {"message", std::string(kPayloadTooDeepMessage)}}}};
  EXPECT_EQ(refused(request(nested(129))), too_deep);
  EXPECT_EQ(refused(request(nested(100000))), too_deep);
  // Braces count like brackets. This text is not valid JSON either, and the too-deep answer shows
  // that the depth is checked before the syntax is judged.
  EXPECT_EQ(refused(request(std::string(200, '{'))), too_deep);
}

// An absent payload becomes null and a bare number is passed on as it is, so the payload's shape
// is not judged at this step. A missing or non-text command gives a string instead of CallArgs.
TEST(BridgeInvokes, CallArgumentsNeedACommandText) {
  auto call = read_call_args(json{{"command", "bootstrap"}});
  ASSERT_TRUE(std::holds_alternative<CallArgs>(call));
  EXPECT_EQ(std::get<CallArgs>(call).payload, json(nullptr));
  call = read_call_args(json{{"command", "x"}, {"payload", 5}});
  EXPECT_EQ(std::get<CallArgs>(call).payload, json(5));
  EXPECT_TRUE(std::holds_alternative<std::string>(read_call_args(json{{"payload", {}}})));
  EXPECT_TRUE(std::holds_alternative<std::string>(read_call_args(json{{"command", 1}})));
}

TEST(BridgeInvokes, EnvelopesCarryAnyValueAsAsciiJson) {
  EXPECT_EQ(ok_envelope(nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(ok_envelope("ن\u2028"), R"({"ok":true,"value":"\u0646\u2028"})");
  EXPECT_EQ(ok_envelope(std::string("a\xff")), R"({"ok":true,"value":"a\ufffd"})");
  EXPECT_EQ(error_envelope(json{{"code", "X"}, {"message", "m"}}), R"({"error":{"code":"X","message":"m"},"ok":false})");
  EXPECT_EQ(framework_error("command x not found"), R"({"error":"command x not found","ok":false})");
}

TEST(BridgeInvokes, FinishedAnswerTextsTravelAsTheirValuesWould) {
  // A finished text in value_to_text's form becomes exactly the envelope of its value.
  const json values[] = {
      json::parse(R"({"a":["ن\u2028😀","q\"\\\n\t\u0001\u007f",-5,0,18446744073709551615,2.5,-0.125,1e300,1000000000000000.5,1.5e-7,true,null,{}]})"),
      json{{"bad", std::string("a\xff\xc3(b\xed\xa0\x80")}, {"ok", std::string("\xf0\x9f\x98\x80")}},
      json::array(),
  };
  for (const json& value : values) {
    EXPECT_EQ(R"({"ok":true,"value":)" + ascii_answer_text(value_to_text(value)) + "}", ok_envelope(value)) << value_to_text(value);
  }
}

// The scheme must be lower-case https and a host must follow it. A port or path with no host
// before it, a space and a line break are refused.
TEST(BridgeInvokes, ExternalLinksMustBeSecureWebAddresses) {
  for (std::string_view ok : {"https://example.com", "https://example.com/a?b=c#d", "https://user@host/"})
    EXPECT_TRUE(is_allowed_external_link(ok)) << ok;
  for (std::string_view bad : {"http://example.com", "HTTPS://example.com", "https://", "https:///path",
                               "mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)", "https://a b.com",
                               "https://host/\n", "https://:443/", " https://example.com"})
    EXPECT_FALSE(is_allowed_external_link(bad)) << bad;
}

TEST(AppStateSlotTest, WaitersBlockUntilTheStateIsRegistered) {
  AppStateSlot slot;
  EXPECT_EQ(slot.peek(), nullptr);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    slot.wait();
    woke = true;
  });
  // Gives the waiter time to pass a wait that does not block. A waiter that starts late leaves
  // `woke` false too, so a slow machine cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke);
  const auto dir = std::filesystem::temp_directory_path() / ("quarn-shell-slot-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto backend = open_data(dir, {}, std::make_shared<SystemClock>());
  ASSERT_TRUE(backend);
  auto first = std::make_shared<AppState>(std::move(*backend));
  slot.set(first);
  waiter.join();
  EXPECT_TRUE(woke);
  // A second state, over a folder of its own: the first one's is held while it lives.
  const auto other = dir.string() + "-2";
  auto again = open_data(other, {}, std::make_shared<SystemClock>());
  ASSERT_TRUE(again);
  slot.set(std::make_shared<AppState>(std::move(*again)));
  // The first state stays: a later set does not replace it, and a wait after registration returns
  // that first one.
  EXPECT_EQ(slot.wait(), first);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(other);
}

// answer() sends a command through answer_call, with a dialog context made for that one call, and
// parses the envelope, so its callers compare values and not text. Tests about the exact text call
// answer_call or answer_call_shared themselves.
class BridgeCall : public ShellStateTest {
 protected:
  json answer(std::string_view command, json payload = json::object()) {
    DialogContext context = dialogs();
    return envelope_of(answer_call(*state_, context, CallArgs{std::string(command), std::move(payload)}));
  }
  // An input that property_save accepts, with its area and price as texts. Each call builds a new
  // value, so a test may spoil one field without touching the others.
  static json sale_input() {
    return json{{"specifications", {{"propertyType", "house"}, {"district", "الكرادة"}, {"areaSqm", "200"}}},
                {"offer", {{"transactionType", "sale"}, {"askingPrice", "250000"}}}};
  }
};

TEST_F(BridgeCall, AnswersAndRefusalsTravelInTheirEnvelopes) {
  // No login has been made yet: bootstrap still answers, and an unknown command is reported as
  // unknown and not refused for the locked session.
  json boot = answer("bootstrap", nullptr);
  EXPECT_EQ(boot["ok"], true);
  EXPECT_EQ(boot["value"]["unlocked"], false);

  EXPECT_EQ(answer("no_such_command"),
            (json{{"ok", false}, {"error", {{"code", "UNKNOWN_COMMAND"}, {"message", "أمر غير معروف لهذا الإصدار من البرنامج."}}}}));
  // A refusal with field errors keeps them under their payload keys.
  ASSERT_EQ(answer("session_login", json{{"password", "1234"}})["ok"], true);
  json bad = sale_input();
  // The field lies under input.specifications, but its error comes back under the bare key
  // areaSqm.
  bad["specifications"]["areaSqm"] = "-5";
  json refusal = answer("property_save", json{{"input", bad}})["error"];
  EXPECT_EQ(refusal["code"], "VALIDATION_ERROR");
  ASSERT_TRUE(refusal.contains("fieldErrors")) << refusal;
  EXPECT_TRUE(refusal["fieldErrors"].contains("areaSqm")) << refusal;
  EXPECT_FALSE(refusal.contains("retryAfter"));
}

TEST_F(BridgeCall, AKeptListTravelsAsItsValueWould) {
  ASSERT_EQ(answer("session_login", json{{"password", "1234"}})["ok"], true);
  json input = sale_input();
  input["specifications"]["landmark"] = "قرب \"الجسر\" 😀";
  input["specifications"]["bedrooms"] = 3;
  ASSERT_EQ(answer("property_save", json{{"input", input}})["ok"], true);
  for (std::string_view command : {"properties_list", "properties_list_compact"}) {
    DialogContext context = dialogs();
    const std::string first = answer_call(*state_, context, CallArgs{std::string(command), json::object()});
    const std::string warm = answer_call(*state_, context, CallArgs{std::string(command), json::object()});
    auto value = dispatch_command(state_->backend, command, json::object());
    ASSERT_TRUE(value);
    EXPECT_EQ(first, ok_envelope(*value));
    EXPECT_EQ(warm, first);
  }
}

TEST_F(BridgeCall, AWarmKeptListSendsTheEnvelopeItKeptUntilAWrite) {
  ASSERT_EQ(answer("session_login", json{{"password", "1234"}})["ok"], true);
  ASSERT_EQ(answer("property_save", json{{"input", sale_input()}})["ok"], true);
  DialogContext context = dialogs();
  const CallArgs list{"properties_list_compact", json::object()};
  // The answers are compared as returned, without looking through to the text; only the last check
  // of this test reads the text behind `after`. The same context and arguments serve all three
  // calls, so the save between them is what makes the difference.
  auto first = answer_call_shared(*state_, context, list);
  EXPECT_EQ(answer_call_shared(*state_, context, list), first);
  // A write makes a new text; its envelope is the fresh value's, not the kept one.
  ASSERT_EQ(answer("property_save", json{{"input", sale_input()}})["ok"], true);
  auto after = answer_call_shared(*state_, context, list);
  EXPECT_NE(after, first);
  auto value = dispatch_command(state_->backend, "properties_list_compact", json::object());
  ASSERT_TRUE(value);
  EXPECT_EQ(*after, ok_envelope(*value));
}

// A chunk's request read on the bridge's road and on nlohmann's parser, each into an
// upload of its own: the same envelope, the same bytes in the staging file.
class ChunkRequest : public BridgeCall {
 protected:
  struct Road {
    std::string envelope;
    std::string staged;
  };

  // `text` with every "ID" replaced by a new upload's id, answered on `road`.
  Road run(std::string text, bool quick) {
    // Each run begins its own upload, so offset 0 is right for both roads and neither sees the
    // other's bytes.
    json begun = answer("media_begin", json{{"name", "a.jpg"}, {"mime", "image/jpeg"}, {"role", "public"}});
    const std::string id = begun["value"]["id"];
    // The search goes on behind the id just put in, so letters of the id are not replaced again. A
    // case's text must not hold "ID" where no id is meant.
    for (std::size_t at = text.find("ID"); at != std::string::npos; at = text.find("ID", at + id.size()))
      text.replace(at, 2, id);
    Road out;
    DialogContext context = dialogs();
    if (quick) {
      // read_invoke's refusal is already a whole envelope, while read_call_args gives only the
      // reason, which framework_error has to wrap.
      auto read = read_invoke(text);
      if (auto* refusal = std::get_if<std::string>(&read)) {
        out.envelope = *refusal;
      } else {
        auto call = read_call_args(std::move(std::get<InvokeRequest>(read).args));
        out.envelope = std::holds_alternative<std::string>(call) ? framework_error(std::get<std::string>(call))
                                                                 : answer_call(*state_, context, std::move(std::get<CallArgs>(call)));
      }
    } else {
      // The road before the quick reader: nlohmann's tree, its args copied out.
      const json request = json::parse(text);
      // The parse above throws on malformed text, so every case has to be well-formed JSON even
      // where its content is refused.
      auto call = read_call_args(request["args"]);
      out.envelope = std::holds_alternative<std::string>(call) ? framework_error(std::get<std::string>(call))
                                                               : answer_call(*state_, context, std::get<CallArgs>(call));
    }
    out.staged = staged(id);
    return out;
  }

  // The bytes of the upload's staging file so far.
  std::string staged(const std::string& id) {
    std::string bytes;
    auto path = staging_file_path(data_, id);
    EXPECT_TRUE(path);
    if (std::FILE* f = path ? std::fopen(path->c_str(), "rb") : nullptr) {
      char buffer[256];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
      std::fclose(f);
    }
    return bytes;
  }
};

TEST_F(ChunkRequest, EveryRequestAnswersAsTheParsedTreeDid) {
  ASSERT_EQ(answer("session_login", json{{"password", "1234"}})["ok"], true);
  const std::string chunk = encode_base64(std::string(3000, '\x9c'));
  // Four base64 characters give three bytes, so the short cases answer 3 and the 4000 characters
  // of `chunk` answer 3000. The refused data are QUJ without its padding, padding in the middle, a
  // line break, and QR==, whose last letter sets bits that belong to no byte. 18446744073709551616
  // is 2^64, one more than 64 bits hold. A well-formed offset of 4 on an empty upload is a
  // different refusal, UPLOAD_OFFSET, as is an id with no upload.
  struct Case {
    std::string text;
    std::string answered;  // what both roads answer: the value or the refusal's code
  } cases[] = {
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0,"data":")" + chunk + R"("}}})",
       R"({"written":3000})"},
      // Escapes in the command, the key and the data; keys in another order; keys the
      // command does not read.
      {R"({"args":{"payload":{"data":"\u0051UJD","offset":0,"i\u0064":"ID","more":{"x":[1,2]}},"command":"media\u005fchunk","extra":1},"cmd":"quarn\u005Fcall"})",
       R"({"written":3})"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0,"data":"QU\/D"}}})",
       R"({"written":3})"},
      // A key given twice: the last one counts.
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":5,"offset":0,"data":"QUJD"}}})",
       R"({"written":3})"},
      // Data that is not strict base64.
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0,"data":"QUJ"}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0,"data":"QU=D"}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0,"data":"QUJD\n"}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0,"data":"QR=="}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0,"data":5}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0}}})", "VALIDATION_ERROR"},
      // Offsets: a float (nlohmann's reading), a text, below zero, beyond 64 bits, a gap.
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":0.0,"data":"QUJD"}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":"0","data":"QUJD"}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":-1,"data":"QUJD"}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":18446744073709551616,"data":"QUJD"}}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"ID","offset":4,"data":"QUJD"}}})", "UPLOAD_OFFSET"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":{"id":"no-such-upload","offset":0,"data":"QUJD"}}})", "UPLOAD_OFFSET"},
      // Payloads that are no object, and no command text.
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":null}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":["ID",0,"QUJD"]}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":7}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":"media_chunk"}})", "VALIDATION_ERROR"},
      {R"({"cmd":"quarn_call","args":{"command":5,"payload":{}}})", "the framework's text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 160));
    const Road quick = run(c.text, true);
    const Road parsed = run(c.text, false);
    EXPECT_EQ(quick.envelope, parsed.envelope);
    EXPECT_EQ(quick.staged, parsed.staged);
    // The quick road's envelope alone is read further, as the two were compared above. Its shape
    // selects the check: a value as compact text, a framework error that is a plain string, or the
    // code of a command's refusal.
    const json envelope = envelope_of(quick.envelope);
    if (envelope["ok"] == true) {
      EXPECT_EQ(envelope["value"].dump(), c.answered);
    } else if (envelope["error"].is_string()) {
      EXPECT_EQ("the framework's text", c.answered);
    } else {
      EXPECT_EQ(envelope["error"]["code"], c.answered);
    }
  }
}

// A chunk sent as bytes on the native road answers and stores as its base64 did.
TEST_F(ChunkRequest, BytesInSharedMemoryAnswerAsTheirBase64Did) {
  ASSERT_EQ(answer("session_login", json{{"password", "1234"}})["ok"], true);
  const std::string bytes(3000, '\x9c');
  // `offset` is text here, as the page sends it. A plain number such as "4" must act like the JSON
  // number 4, while "+0", "1.5" or 2^64 must act like the same characters sent as a JSON string.
  struct Case {
    std::string id, offset;      // as the page's texts
    std::string base64_payload;  // the same call on the text road
  } cases[] = {
      {"ID", "0", R"({"id":"ID","offset":0,"data":"DATA"})"},
      {"ID", "4", R"({"id":"ID","offset":4,"data":"DATA"})"},
      {"no-such-upload", "0", R"({"id":"no-such-upload","offset":0,"data":"DATA"})"},
      // Offsets that are no plain number reach the core as texts, and it refuses them.
      {"ID", "-1", R"({"id":"ID","offset":"-1","data":"DATA"})"},
      {"ID", "+0", R"({"id":"ID","offset":"+0","data":"DATA"})"},
      {"ID", "1.5", R"({"id":"ID","offset":"1.5","data":"DATA"})"},
      {"ID", "NaN", R"({"id":"ID","offset":"NaN","data":"DATA"})"},
      {"ID", "18446744073709551616", R"({"id":"ID","offset":"18446744073709551616","data":"DATA"})"},
      {"ID", "", R"({"id":"ID","offset":"","data":"DATA"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.offset);
    std::string payload = c.base64_payload;
    payload.replace(payload.find("DATA"), 4, encode_base64(bytes));
    const Road text = run(R"({"cmd":"quarn_call","args":{"command":"media_chunk","payload":)" + payload + "}}", true);
    // The same on the bytes' road, into an upload of its own.
    json begun = answer("media_begin", json{{"name", "a.jpg"}, {"mime", "image/jpeg"}, {"role", "public"}});
    // For the unknown id an upload is begun all the same. The chunk is not addressed to it, and
    // its staging file is compared below with that of the text road.
    const std::string id = c.id == "ID" ? begun["value"]["id"].get<std::string>() : c.id;
    DialogContext context = dialogs();
    const std::string envelope = answer_call(
        *state_, context,
        CallArgs{"media_chunk", chunk_payload(id, c.offset, json::binary_t(std::vector<std::uint8_t>(bytes.begin(), bytes.end())))});
    EXPECT_EQ(envelope, text.envelope);
    EXPECT_EQ(staged(begun["value"]["id"].get<std::string>()), text.staged);
  }
}

// A null address is refused like an empty one. For the rest the slash after localhost matters:
// without it in the match, localhostx would pass.
TEST(NativeRoad, OnlyAViewShowingThePagesIsAnswered) {
  struct Case {
    const char* view;
    bool answered;
  } cases[] = {
      {"quarn-app://localhost/index.html", true},
      {"quarn-app://localhost/", true},
      {"quarn-app://localhost", false},
      {"quarn-app://localhost:8080/index.html", false},
      {"quarn-app://localhostx/index.html", false},
      {"quarn-app://other/index.html", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view ? c.view : "(none)");
    EXPECT_EQ(answers_view(c.view), c.answered);
  }
}

// The extension's numbers are checked against the ring the shell made, never trusted.
TEST(NativeRoad, AChunkNoteIsReadOnlyWithinTheRing) {
  // Eight slots of 1048576 bytes: valid slots are 0 to 7, and a chunk starts at slot times slot
  // size, so slot 7 starts at 7340032. A length may be 0 or fill the slot, but not go one byte
  // past it.
  const RingShape ring{8, 1048576};
  auto note = [](guint32 slot, guint32 length) { return g_variant_new("(uuss)", slot, length, "id-1", "42"); };
  // (iiss) has the same layout as (uuss) but signed numbers, and the lone string only looks like a
  // tuple; both are refused because the GVariant type has to match.
  struct Case {
    GVariant* parameters;  // floating, taken by the case
    RingShape ring;
    std::optional<std::size_t> start;  // none: refused
    std::size_t length = 0;
  } cases[] = {
      {note(0, 1048576), ring, 0, 1048576},
      {note(7, 1048576), ring, 7 * 1048576, 1048576},
      {note(3, 0), ring, 3 * 1048576, 0},
      {note(7, 5), ring, 7 * 1048576, 5},
      {note(8, 1), ring, std::nullopt},
      {note(0xffffffff, 1), ring, std::nullopt},
      {note(0, 1048577), ring, std::nullopt},
      {note(0, 0xffffffff), ring, std::nullopt},
      // No ring made yet: nothing is in it.
      {note(0, 0), RingShape{}, std::nullopt},
      // Parameters of another shape.
      {g_variant_new("(uus)", 0u, 1u, "id-1"), ring, std::nullopt},
      {g_variant_new("(iiss)", 0, 1, "id-1", "0"), ring, std::nullopt},
      {g_variant_new_string("(0, 1, 'id-1', '0')"), ring, std::nullopt},
      {nullptr, ring, std::nullopt},
  };
  for (Case& c : cases) {
    // g_variant_new gives a floating reference. Sinking it makes it this round's own, so the
    // parameters stay valid through the checks until the unref at the end. The null case must skip
    // both calls.
    GVariant* parameters = c.parameters != nullptr ? g_variant_ref_sink(c.parameters) : nullptr;
    // TRUE adds type marks, so the trace tells unsigned from signed parameters. The text can be
    // freed right after SCOPED_TRACE, which keeps a copy.
    gchar* printed = parameters != nullptr ? g_variant_print(parameters, TRUE) : nullptr;
    SCOPED_TRACE(printed != nullptr ? printed : "(none)");
    g_free(printed);
    auto read = read_chunk_note(parameters, c.ring);
    if (c.start) {
      ASSERT_TRUE(std::holds_alternative<ChunkNote>(read));
      const ChunkNote& got = std::get<ChunkNote>(read);
      EXPECT_EQ(got.start, *c.start);
      EXPECT_EQ(got.length, c.length);
      EXPECT_EQ(got.id, "id-1");
      EXPECT_EQ(got.offset, "42");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_TRUE(envelope_of(std::get<std::string>(read))["error"].is_string());
    }
    if (parameters != nullptr) g_variant_unref(parameters);
  }
}

#ifdef QUARN_AUTOMATION
TEST_F(BridgeCall, AThrowingCommandAnswersInternalAndLeavesNoTransaction) {
  ASSERT_EQ(answer("session_login", json{{"password", "1234"}})["ok"], true);
  LogCapture capture;
  EXPECT_EQ(answer("quarn_test_throw"),
            (json{{"ok", false}, {"error", {{"code", "INTERNAL"}, {"message", std::string(kInternalMessage)}}}}));
  EXPECT_TRUE(capture.contains("command quarn_test_throw panicked"));
  EXPECT_TRUE(capture.contains("command quarn_test_throw left a transaction open; it was rolled back"));
  {
    // The guard ends with this block, because the next command needs the backend lock itself.
    SharedBackend::Guard backend = state_->backend.lock();
    EXPECT_FALSE(backend->conn.in_transaction());
  }
  // The half-made write is gone and the next write works.
  json saved = answer("property_save", json{{"input", sale_input()}, {"operationId", "0b5f0c1e-3c4b-4e5a-9a1b-2c3d4e5f6a7b"}});
  EXPECT_EQ(saved["ok"], true) << saved;
  SharedBackend::Guard backend = state_->backend.lock();
  // The throwing command's own row must not have survived, even after the later save went through
  // on the same connection.
  EXPECT_EQ(testing::query_int(backend->conn, "SELECT COUNT(*) FROM meta WHERE key = 'test.thrown'"), 0);
}

// Whole objects are compared, so a member that was not given must be absent, not null: the first
// refusal has no retryAfter and no fieldErrors.
TEST_F(BridgeCall, RefusalObjectsHaveExactlyTheirMembers) {
  EXPECT_EQ(answer("quarn_test_refuse", json{{"code", "NOT_FOUND"}, {"message", "غير موجود"}})["error"],
            (json{{"code", "NOT_FOUND"}, {"message", "غير موجود"}}));
  EXPECT_EQ(answer("quarn_test_refuse", json{{"code", "RATE_LIMITED"}, {"message", "انتظر"}, {"retryAfter", 30},
                                             {"fieldErrors", {{"pin", "خطأ"}}}})["error"],
            (json{{"code", "RATE_LIMITED"}, {"message", "انتظر"}, {"retryAfter", 30}, {"fieldErrors", {{"pin", "خطأ"}}}}));
}
#endif

}  // namespace
}  // namespace quarn
