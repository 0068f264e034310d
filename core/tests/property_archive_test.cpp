/*
 * Drives the archive, restore and delete commands through the command entry, then reads the rows,
 * the audit table, the stored files and the session's grants to see what each left behind. Fixture
 * helpers build the payloads, and records come from create, which goes through property_save.
 * Versions are written as literals, so the order of successful commands counts: a new property is
 * at 1, and an archive or a restore that succeeds adds one. A refusal is compared by its code and
 * its whole message, so a changed wording fails here too.
 */
#include "property_archive.h"

#include <gtest/gtest.h>

#include "property.h"
#include "property_fixture.h"

namespace quarn {
namespace {

using json = nlohmann::json;

const std::string kNotListed = "العقار غير معروض حالياً.";
const std::string kNotArchived = "العقار غير مؤرشف.";
// One message covers a property that is still listed and a version that differs in either
// direction.
const std::string kDeleteChanged = "تغيّر العقار. أعد فتح الأرشيف قبل الحذف.";

class PropertyArchiveTest : public testing::PropertyFixture {
 protected:
  Result<json> archive(const std::string& id, std::string_view reason) {
    return call("property_archive", json{{"id", id}, {"reason", reason}});
  }
  Result<json> restore(const std::string& id) { return call("property_restore", json{{"id", id}}); }
  // The version as an unsigned JSON number, the kind a parsed payload holds.
  Result<json> remove(const std::string& id, std::uint64_t version) {
    return call("property_remove_archived", json{{"id", id}, {"expectedVersion", version}});
  }
  // A failed load is recorded without stopping the test, and the default property returned then
  // makes later comparisons fail as well. The message is picked by the state of p, since an error
  // can only be read when there is no value.
  StoredProperty stored(const std::string& id) {
    auto p = load_property(conn(), id);
    EXPECT_TRUE(p) << (p ? "" : p.error().message);
    return p ? *p : StoredProperty{};
  }
  // The first check must end the helper when the command succeeded, because r.error() has nothing
  // to read then. It returns from this helper only; the calling test goes on.
  static void expect_refused(const Result<json>& r, std::string_view code, std::string_view message) {
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }
  // Takes the row with the highest id, so it has to be read before another command adds its own
  // entry.
  std::string last_audit() {
    return testing::query_text(conn(), "SELECT action || ' ' || detail FROM audit ORDER BY id DESC LIMIT 1");
  }
};

TEST_F(PropertyArchiveTest, AvailableComesBackAsTheDefaultAndOtherStatusesAreCarried) {
  const std::string plain = create(sale_input());
  auto answer = archive(plain, "  بيع خارج المكتب ");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->dump(), R"({"version":2})");
  StoredProperty p = stored(plain);
  EXPECT_EQ(p.state.kind, ListingKind::kArchived);
  // Available is stored as no status at all; the restore below has to turn that empty value back
  // into kAvailable.
  EXPECT_EQ(p.state.market_status, std::nullopt);
  EXPECT_EQ(p.state.archive_id.size(), 36u);
  EXPECT_EQ(p.archive_reason, "  بيع خارج المكتب ") << "stored as sent";
  EXPECT_EQ(p.updated_at, p.created_at) << "archiving is no edit of the record";
  EXPECT_EQ(last_audit(), R"(property.archive {"reason":"  بيع خارج المكتب "})");

  ASSERT_EQ(restore(plain)->dump(), R"({"version":3})");
  p = stored(plain);
  EXPECT_EQ(p.state, ListingState::listed(MarketStatus::kAvailable));
  EXPECT_EQ(p.archive_reason, "  بيع خارج المكتب ") << "restoring keeps the reason";
  EXPECT_EQ(last_audit(), "property.restore {}");

  json input = sale_input();
  input["marketStatus"] = "reserved";
  const std::string reserved = create(input);
  ASSERT_TRUE(archive(reserved, "مؤقت"));
  // Taken from the stored state because the id is made during archiving. The next line therefore
  // tests the kind and the carried status, and the copy is kept for comparing with the second
  // archiving.
  const std::string first_archive_id = stored(reserved).state.archive_id;
  EXPECT_EQ(stored(reserved).state, ListingState::archived(first_archive_id, MarketStatus::kReserved));
  ASSERT_TRUE(restore(reserved));
  EXPECT_EQ(stored(reserved).state, ListingState::listed(MarketStatus::kReserved));

  ASSERT_TRUE(archive(reserved, "ثانية"));
  EXPECT_NE(stored(reserved).state.archive_id, first_archive_id) << "each archiving has its own id";
  EXPECT_EQ(stored(reserved).archive_reason, "ثانية");
}

TEST_F(PropertyArchiveTest, StateRefusals) {
  const std::string id = create(sale_input());
  // The reason holds nothing but white space, including U+3000 and U+0085. The property stays
  // listed at version 1, which is why the one successful archive below gives 2.
  expect_refused(archive(id, " \u3000\u0085 "), code::kValidationError, "اكتب سبب الأرشفة.");
  expect_refused(restore(id), code::kVersionConflict, kNotArchived);
  ASSERT_TRUE(archive(id, "x"));
  expect_refused(archive(id, "x"), code::kVersionConflict, kNotListed);
  EXPECT_EQ(stored(id).version, 2);

  const ListingState closed = ListingState::closed("deal-1", TransactionType::kSale);
  // Writes the closed state straight into the table and leaves the version alone. There is no
  // WHERE, which fits because this test creates a single property.
  testing::exec_ok(conn(), "UPDATE properties SET state = '" + serialize_listing_state_text(closed) + "'");
  expect_refused(archive(id, "x"), code::kVersionConflict, kNotListed);
  expect_refused(restore(id), code::kVersionConflict, kNotArchived);

  expect_refused(archive("missing", "x"), code::kNotFound, "لم يعد العقار موجوداً. حدّث القائمة.");
  lock_session(session());
  // A blank reason would be a validation error in an unlocked session, so this answer shows that
  // the lock is looked at first.
  expect_refused(archive(id, " "), code::kSessionLocked, kSessionLockedMessage);
  expect_refused(restore(id), code::kSessionLocked, kSessionLockedMessage);
  expect_refused(remove(id, 2), code::kSessionLocked, kSessionLockedMessage);

  // Payload keys are refused before the session is looked at.
  expect_refused(call("property_archive", json{{"id", id}}), code::kValidationError,
                 "بيانات الطلب غير صالحة: السبب");
  expect_refused(call("property_restore", json{{"id", 7}}), code::kValidationError,
                 "بيانات الطلب غير صالحة: المعرّف");
  // 1.5 is a JSON number but not a whole one, so checking for a number alone would let it through.
  expect_refused(call("property_remove_archived", json{{"id", id}, {"expectedVersion", 1.5}}),
                 code::kValidationError, "بيانات الطلب غير صالحة: رقم النسخة");
}

const std::string kPhoto = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kDeed = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kOtherPhoto = "cccccccc-0000-4000-8000-000000000003";

TEST_F(PropertyArchiveTest, DeletingNeedsItsGrantTheArchivedStateAndTheVersion) {
  const std::string id = create(sale_input());
  const std::string other = create(sale_input());
  insert_media(kPhoto, "public", "attached", id);
  insert_media(kDeed, "document", "attached", id);
  insert_media(kOtherPhoto, "public", "attached", other);

  expect_refused(remove(id, 1), code::kForbidden, kForbiddenMessage);
  expect_refused(remove("missing", 1), code::kForbidden, kForbiddenMessage);  // checked before anything is read
  // Only the delete grant is needed for the removal. The other three show what happens to grants
  // afterwards: those ending in the deleted id go, and the one for the other property stays.
  session().granted_sections = {"delete:" + id, "owner:" + id, "prices:" + id, "prices:" + other};
  expect_refused(remove(id, 1), code::kVersionConflict, kDeleteChanged);  // a listed property
  ASSERT_TRUE(archive(id, "x"));
  // Archiving moved the version to 2, so 1 is stale and 3 is ahead; the expected version must
  // match exactly.
  expect_refused(remove(id, 1), code::kVersionConflict, kDeleteChanged);
  expect_refused(remove(id, 3), code::kVersionConflict, kDeleteChanged);
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 3);
  EXPECT_TRUE(stored_file_exists(kPhoto) && stored_file_exists(kDeed));
  EXPECT_EQ(session().granted_sections.size(), 4u) << "a refusal keeps every grant";

  auto answer = remove(id, 2);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->dump(), "{}");
  EXPECT_FALSE(stored_file_exists(kPhoto) || stored_file_exists(kDeed)) << "removed after the commit";
  EXPECT_TRUE(stored_file_exists(kOtherPhoto));
  EXPECT_EQ(count("SELECT COUNT(*) FROM properties WHERE id = '" + id + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 1);
  EXPECT_EQ(column("media", "property_id", kOtherPhoto), other);
  EXPECT_EQ(last_audit(), R"(property.delete {"version":2})");
  EXPECT_EQ(session().granted_sections, (std::set<std::string, std::less<>>{"prices:" + other}));
}

}  // namespace
}  // namespace quarn
