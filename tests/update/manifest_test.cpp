/*
 * Checks how an update manifest is parsed, verified, written back and compared with the running
 * version. Signed builds a document with its own key and both signatures; the tests edit a part of
 * it and look at which step refuses it. A bad field or address makes parse throw, a signature that
 * does not fit makes verify return false, and bad notes only leave verifiedNotes empty while the
 * manifest stays valid. Two tables drive parse through field and notes edits, and the later tests
 * cover the signed bytes, the separation of the two signatures, key order and version order.
 */
#include "update/update_fixtures.h"

#include "kestrix/build_config.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
const QUrl feed = kestrixFeed("updates.example", -1);
// The length is relied on below: the signed text ends in 1000, and the sizes 999 and 1001 are its
// wrong neighbours.
const QByteArray installer = QByteArray(1000, 'k');

// The key must stay declared before the document, because members are initialised in that order
// and the document is signed with the key.
struct Signed
{
    TestKey key;
    ordered_json doc = signedManifest(key, "1.2.0", installer, feed, {"first", "second"});
};

// What parse says: "ok" or the message of its failure.
std::string outcome(const ordered_json &doc, const QUrl &against = feed)
{
    // Only UpdateFormatError is turned into text. Another exception type passes through and fails
    // the test, so parse cannot refuse a document in an unexpected way unnoticed.
    try {
        KestrixManifest::parse(doc, against);
        return "ok";
    } catch (const UpdateFormatError &e) {
        return e.what();
    }
}

// One edit of a valid document and the outcome it must have. An empty expected text means that
// QUrl's own error message is wanted.
struct FieldCase
{
    const char *name;
    std::function<void(ordered_json &)> edit;
    std::string expected;
};

class ParseFields : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(ParseFields, ChecksEachFieldInOrder)
{
    Signed s;
    GetParam().edit(s.doc);
    std::string expected = GetParam().expected;
    // The message is asked from QUrl at run time, so the test does not depend on Qt's wording. It
    // is taken in strict mode, since the tolerant mode could repair an address such as the one
    // with a space.
    if (expected.empty()) // the URL parser's own message
        expected = QUrl(QString::fromStdString(s.doc["url"]), QUrl::StrictMode).errorString().toStdString();
    // Catches a table row whose address QUrl accepts after all: its error text would be empty and
    // the row would test nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(outcome(s.doc), expected);
}

const std::string fields = "Invalid update fields";
const std::string untrusted = "Untrusted download address";
const std::string base = "https://updates.example";
// The value is copied into the closure, but of the key only the pointer is, so the key must
// outlive the table, as a string literal does.
auto set(const char *key, ordered_json value)
{
    return [key, value](ordered_json &doc) { doc[key] = value; };
}
// Moves the address along with the version, because parse also refuses an address that names
// another version. That way the version rule alone decides the row.
auto withVersion(const std::string &version)
{
    return [version](ordered_json &doc) {
        doc["version"] = version;
        doc["url"] = base + "/desktop/FerrowinKestrix-Setup-" + version + ".exe";
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    ParseFields,
    ::testing::Values(
        FieldCase{"valid", [](ordered_json &) {}, "ok"},
        FieldCase{"not_an_object", [](ordered_json &doc) { doc = ordered_json::array({doc}); },
                  "Invalid feed"},
        FieldCase{"string_document", [](ordered_json &doc) { doc = "1.2.0"; }, "Invalid feed"},
        FieldCase{"version_missing", [](ordered_json &doc) { doc.erase("version"); }, fields},
        FieldCase{"version_number", set("version", 1.2), fields},
        FieldCase{"version_two_parts", withVersion("1.2"), fields},
        FieldCase{"version_leading_zero", withVersion("01.2.0"), fields},
        FieldCase{"version_six_digits", withVersion("123456.0.0"), "ok"},
        FieldCase{"version_seven_digits", withVersion("1234567.0.0"), fields},
        FieldCase{"version_line_feed", withVersion("1.2.0\n"), fields},
        FieldCase{"url_not_string", set("url", 7), fields},
        FieldCase{"sha_upper_case",
                  [](ordered_json &doc) {
                      // The digest keeps its value and only its letters change case, so the
                      // refusal is about the written form.
                      doc["sha256"] = QString::fromStdString(doc["sha256"]).toUpper().toStdString();
                  },
                  fields},
        FieldCase{"sha_63", set("sha256", std::string(63, 'a')), fields},
        FieldCase{"sha_65", set("sha256", std::string(65, 'a')), fields},
        FieldCase{"size_0", set("size", 0), fields},
        FieldCase{"size_1", set("size", 1), "ok"},
        FieldCase{"size_largest", set("size", 188743680), "ok"},
        FieldCase{"size_one_more", set("size", 188743681), fields},
        FieldCase{"size_negative", set("size", -5), fields},
        FieldCase{"size_real", set("size", 1.5), fields},
        FieldCase{"size_whole_real", set("size", 1000.0), fields},
        FieldCase{"size_text", set("size", "1000"), fields},
        FieldCase{"signature_87", set("signature", std::string(87, 'A')), fields},
        FieldCase{"signature_89", set("signature", std::string(89, 'A')), fields},
        // fields are checked before the address
        FieldCase{"bad_size_and_bad_url",
                  [](ordered_json &doc) {
                      // The address alone would give the untrusted message, as plain_http shows,
                      // so getting the fields message proves the order.
                      doc["size"] = 0;
                      doc["url"] = "http://elsewhere/";
                  },
                  fields},
        FieldCase{"port_443_written", set("url", base + ":443/desktop/FerrowinKestrix-Setup-1.2.0.exe"),
                  "ok"},
        FieldCase{"other_port", set("url", base + ":8443/desktop/FerrowinKestrix-Setup-1.2.0.exe"),
                  untrusted},
        FieldCase{"plain_http", set("url", "http://updates.example/desktop/FerrowinKestrix-Setup-1.2.0.exe"),
                  untrusted},
        FieldCase{"other_host",
                  set("url", "https://updates.example.net/desktop/FerrowinKestrix-Setup-1.2.0.exe"),
                  untrusted},
        FieldCase{"user_info",
                  set("url", "https://me@updates.example/desktop/FerrowinKestrix-Setup-1.2.0.exe"),
                  untrusted},
        FieldCase{"empty_query", set("url", base + "/desktop/FerrowinKestrix-Setup-1.2.0.exe?"), untrusted},
        FieldCase{"query", set("url", base + "/desktop/FerrowinKestrix-Setup-1.2.0.exe?a=1"), untrusted},
        FieldCase{"empty_fragment", set("url", base + "/desktop/FerrowinKestrix-Setup-1.2.0.exe#"),
                  untrusted},
        FieldCase{"other_version_in_path", set("url", base + "/desktop/FerrowinKestrix-Setup-1.1.9.exe"),
                  untrusted},
        FieldCase{"dot_segments", set("url", base + "/x/../desktop/FerrowinKestrix-Setup-1.2.0.exe"),
                  untrusted},
        FieldCase{"relative", set("url", "/desktop/FerrowinKestrix-Setup-1.2.0.exe"), untrusted},
        FieldCase{"unparsable_port", set("url", "https://updates.example:99999999/x"), ""},
        FieldCase{"unparsable_space", set("url", "https://updates.example/desktop/Ferrowin Kestrix.exe"),
                  ""}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Manifest, AddressMustSitOnTheFeedsHostAndPort)
{
    Signed s;
    const QUrl local = kestrixFeed("127.0.0.1", 8443);
    // The port counts as part of the origin, and a missing one means 443 for https. The address
    // without a port is therefore refused against the feed on 8443 but accepted against one on
    // 443.
    s.doc["url"] = "https://127.0.0.1:8443/desktop/FerrowinKestrix-Setup-1.2.0.exe";
    EXPECT_EQ(outcome(s.doc, local), "ok");
    s.doc["url"] = "https://127.0.0.1/desktop/FerrowinKestrix-Setup-1.2.0.exe";
    EXPECT_EQ(outcome(s.doc, local), untrusted);
    EXPECT_EQ(outcome(s.doc, kestrixFeed("127.0.0.1", 443)), "ok");
    // Without arguments the feed address comes from the host set in the build and carries no port.
    EXPECT_EQ(kestrixFeed().toString(),
              QString("https://%1/desktop/kestrix-latest.json").arg(kestrix::build::serviceHost));
}

// One edit of the notes or their signature; kept tells whether the notes must survive parsing.
struct NotesCase
{
    const char *name;
    std::function<void(ordered_json &)> edit;
    bool kept;
};

class ParseNotes : public ::testing::TestWithParam<NotesCase>
{
};

TEST_P(ParseNotes, BadNotesNeverFailTheManifest)
{
    Signed s;
    GetParam().edit(s.doc);
    const KestrixManifest m = KestrixManifest::parse(s.doc, feed);
    // This holds for kept and dropped notes alike, because the manifest signature does not cover
    // the notes.
    EXPECT_TRUE(m.verify(s.key.publicKey));
    if (GetParam().kept) {
        QStringList expected;
        for (const ordered_json &note : s.doc["notes"])
            expected.append(QString::fromStdString(note.get<std::string>()));
        EXPECT_EQ(m.notes, expected);
        // The edited list no longer fits the signature made with the document, so it is signed
        // again over the parsed manifest's bytes. The second parse then shows that notes at the
        // limit get through verification too.
        s.doc["notesSignature"] = s.key.sign(m.notesSigningBytes()).toStdString();
        EXPECT_EQ(KestrixManifest::parse(s.doc, feed).verifiedNotes(s.key.publicKey), expected);
    } else {
        // Which of the two is dropped depends on the row: nine notes lose the list, a signature of
        // 87 characters loses the signature. Either way no notes may be shown as verified.
        EXPECT_TRUE(m.notes.isEmpty() || m.notesSignature.isEmpty());
        EXPECT_TRUE(m.verifiedNotes(s.key.publicKey).isEmpty());
    }
}

// Two bytes per character tell a limit in characters from one in bytes: this text is exactly at
// the limit, and a single "x" more is over it.
const std::string persian320 = QString(320, QChar(0x06A9)).toStdString(); // 320 characters, 640 bytes

// At most 8 notes of 1 to 320 characters are kept. One bad entry drops the whole list, so "a" does
// not survive next to an empty note.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ParseNotes,
    ::testing::Values(NotesCase{"eight_of_320", set("notes", std::vector<std::string>(8, persian320)), true},
                      NotesCase{"nine", set("notes", std::vector<std::string>(9, "n")), false},
                      NotesCase{"one_empty", set("notes", std::vector<std::string>{"a", ""}), false},
                      NotesCase{"too_long", set("notes", std::vector<std::string>{persian320 + "x"}), false},
                      NotesCase{"not_strings", set("notes", ordered_json::array({"a", 1})), false},
                      NotesCase{"not_a_list", set("notes", "a"), false},
                      NotesCase{"signature_87", set("notesSignature", std::string(87, 'A')), false},
                      NotesCase{"signature_number", set("notesSignature", 5), false}),
    [](const auto &test) { return std::string(test.param.name); });

// Pins the exact bytes that are signed. If the separators, the field order or the JSON escaping
// changed, signatures made over the old layout would no longer verify.
TEST(Manifest, SigningLayouts)
{
    Signed s;
    s.doc["notes"] = {"a", "b \"q\" \\ /", "\n\t\x01", "ک"};
    const KestrixManifest m = KestrixManifest::parse(s.doc, feed);
    const QByteArray hash = sha256Hex(installer).toLatin1();
    EXPECT_EQ(m.signingBytes(), QByteArray(kestrix::build::manifestContext) + "|1.2.0|" + hash + "|1000");
    EXPECT_EQ(m.notesSigningBytes(), QByteArray(kestrix::build::notesContext) + "|1.2.0|" + hash +
                                         R"(|["a","b \"q\" \\ /","\n\t\u0001","ک"])");
    // The lengths are fixed as well, since the lines above take the labels from the build and
    // would follow a changed one silently.
    EXPECT_EQ(QByteArray(kestrix::build::manifestContext).size(), 18);
    EXPECT_EQ(QByteArray(kestrix::build::notesContext).size(), 24);
}

TEST(Manifest, VerifiesSignedFieldsOnly)
{
    Signed s;
    const KestrixManifest good = KestrixManifest::parse(s.doc, feed);
    EXPECT_TRUE(good.verify(s.key.publicKey));
    EXPECT_EQ(good.verifiedNotes(s.key.publicKey), QStringList({"first", "second"}));
    EXPECT_FALSE(good.verify(TestKey().publicKey));
    EXPECT_TRUE(good.verifiedNotes(TestKey().publicKey).isEmpty());
    EXPECT_FALSE(good.verify()); // the build's key did not sign it

    // Both sizes are valid in form, so parse lets them through and only the signature can refuse
    // them.
    for (const int size : {1001, 999}) {
        ordered_json doc = s.doc;
        doc["size"] = size;
        const KestrixManifest m = KestrixManifest::parse(doc, feed);
        EXPECT_FALSE(m.verify(s.key.publicKey)) << size;
        EXPECT_EQ(m.verifiedNotes(s.key.publicKey).size(), 2); // notes bind version and hash, not size
    }
    // Version and hash are part of both signed texts, so changing either must cost the manifest
    // and the notes their signatures.
    const std::function<void(ordered_json &)> edits[] = {
        withVersion("1.2.1"),
        [](ordered_json &doc) {
            std::string h = doc["sha256"];
            // Picks a digit that surely differs and is still lower-case hex, so the edit gets past
            // parse and reaches verify.
            h[10] = h[10] == 'a' ? 'b' : 'a';
            doc["sha256"] = h;
        },
    };
    for (const auto &edit : edits) {
        ordered_json doc = s.doc;
        edit(doc);
        const KestrixManifest m = KestrixManifest::parse(doc, feed);
        EXPECT_FALSE(m.verify(s.key.publicKey)) << doc.dump();
        EXPECT_TRUE(m.verifiedNotes(s.key.publicKey).isEmpty()) << doc.dump();
    }

    // The reverse of the size case: a changed note breaks only the notes signature, and the update
    // itself stays valid.
    ordered_json changedNote = s.doc;
    changedNote["notes"][1] = "third";
    const KestrixManifest m = KestrixManifest::parse(changedNote, feed);
    EXPECT_TRUE(m.verify(s.key.publicKey));
    EXPECT_TRUE(m.verifiedNotes(s.key.publicKey).isEmpty());
}

TEST(Manifest, ManifestAndNotesSignaturesDoNotStandInForEachOther)
{
    Signed s;
    // Both signatures are real and well formed, so parse has no reason to refuse them in each
    // other's place. They fail because each covers other bytes.
    ordered_json swapped = s.doc;
    swapped["signature"] = s.doc["notesSignature"];
    swapped["notesSignature"] = s.doc["signature"];
    const KestrixManifest m = KestrixManifest::parse(swapped, feed);
    EXPECT_FALSE(m.verify(s.key.publicKey));
    EXPECT_TRUE(m.verifiedNotes(s.key.publicKey).isEmpty());

    // The same text signed under the notes label is not a manifest signature, and the reverse.
    const KestrixManifest good = KestrixManifest::parse(s.doc, feed);
    QByteArray relabelled = good.signingBytes();
    // Only the label at the front is exchanged; version, hash and size stay the same and the right
    // key signs the result. The label alone can therefore cause the refusal.
    relabelled.replace(0, qsizetype(strlen(kestrix::build::manifestContext)), kestrix::build::notesContext);
    ordered_json forged = s.doc;
    forged["signature"] = s.key.sign(relabelled).toStdString();
    EXPECT_FALSE(KestrixManifest::parse(forged, feed).verify(s.key.publicKey));
}

TEST(Manifest, MalformedKeysAndSignaturesGiveFalse)
{
    Signed s;
    ordered_json doc = s.doc;
    // Both texts have the required 88 characters, so they pass parse and fail only when the
    // signature is checked.
    doc["signature"] = std::string(88, '!');
    doc["notesSignature"] = std::string(86, 'A') + "=!";
    const KestrixManifest m = KestrixManifest::parse(doc, feed);
    EXPECT_FALSE(m.verify(s.key.publicKey));
    EXPECT_TRUE(m.verifiedNotes(s.key.publicKey).isEmpty());
    // The last signature character carries 2 bits and 4 unused ones: flipping an unused bit decodes to
    // the same bytes, yet the text is refused.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string relaxed = s.doc["signature"];
    // A signature of 64 bytes fills 86 characters and two "=" signs, so index 85 is the last one
    // with data. Flipping the lowest bit of its place in the alphabet turns "A" (0) into "B" (1),
    // or "g" (32) into "h" (33).
    relaxed[85] = alphabet[alphabet.find(relaxed[85]) ^ 1];
    // Without equal bytes here, the refusal below would only show that a different signature
    // fails.
    ASSERT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(relaxed)),
              QByteArray::fromBase64(QByteArray::fromStdString(s.doc["signature"])));
    doc = s.doc;
    doc["signature"] = relaxed;
    EXPECT_FALSE(KestrixManifest::parse(doc, feed).verify(s.key.publicKey));

    const KestrixManifest good = KestrixManifest::parse(s.doc, feed);
    // An empty key, one that decodes to just 3 bytes, one without its last character and one with
    // text after its end must give false or an empty list, not an exception.
    for (const QString &key :
         {QString(), QString("AAAA"), s.key.publicKey.left(43), QString(s.key.publicKey + "AAAA")}) {
        EXPECT_FALSE(good.verify(key));
        EXPECT_TRUE(good.verifiedNotes(key).isEmpty());
    }
}

TEST(Manifest, ToJsonKeepsTheDocumentsOrder)
{
    Signed s;
    // Comparing the dumped text rather than the JSON values makes the order of the keys count.
    EXPECT_EQ(KestrixManifest::parse(s.doc, feed).toJson().dump(), s.doc.dump());
    ordered_json bare = s.doc;
    // The notes are optional, and when absent they must stay absent instead of coming back as
    // empty fields.
    bare.erase("notes");
    bare.erase("notesSignature");
    const ordered_json out = KestrixManifest::parse(bare, feed).toJson();
    EXPECT_EQ(out.dump(), bare.dump());
    std::vector<std::string> keys;
    for (const auto &item : s.doc.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "url", "sha256", "size", "signature", "notes",
                                              "notesSignature"}));
}

TEST(Manifest, CompareVersions)
{
    // The table below is written around this version, so both must change together when the
    // program's version does.
    EXPECT_EQ(kestrixVersion(), "1.1.6");
    // The results say how the given version stands to the running one: 1 newer, 0 equal, -1 older.
    // Parts compare as numbers from the left, so 1.1.10 is newer than 1.1.6 although it sorts
    // before it as text, and 1.0.99 is older.
    const std::pair<const char *, int> ordered[] = {
        {"1.1.10", 1}, {"1.2.0", 1},   {"2.0.0", 1},  {"999999.0.0", 1}, {"1.1.6", 0},
        {"1.1.5", -1}, {"1.0.99", -1}, {"0.9.9", -1}, {"0.0.0", -1},
    };
    for (const auto &[version, expected] : ordered)
        EXPECT_EQ(compareVersions(version), expected) << version;
    // A malformed version throws, so it cannot be mistaken for an older or newer one.
    for (const char *bad : {"01.1.6", "1.1", "1.1.1234567", "1.1.6.0", "", "1.1.6\n", "1.1.-1", "v1.1.6"})
        EXPECT_THROW(compareVersions(bad), UpdateFormatError) << bad;
}
} // namespace
