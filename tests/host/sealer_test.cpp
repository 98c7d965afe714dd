/*
 * Checks that SodiumSealer encrypts bytes with a key kept in a file and opens only what that key
 * sealed. The first seal creates the key file, which later calls and other instances on the same
 * path read. Refusals come back as an empty optional.
 */
#include "host/linux/sodium_sealer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
class Sealer : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Members are initialised in this order: the path needs dir, and the sealer needs the path.
    QString keyPath = dir.path() + "/config/Ferrowin Kestrix/seal.key";
    SodiumSealer sealer{keyPath};
};

TEST_F(Sealer, RoundTripWithFreshNonceAndOwnerOnlyKey)
{
    const QByteArray plain = R"({"refreshToken":"abc"})";
    const std::optional<QByteArray> a = sealer.seal(plain), b = sealer.seal(plain);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), plain.size() + SodiumSealer::overhead);
    EXPECT_NE(*a, *b); // a new nonce every time
    EXPECT_FALSE(a->contains("refreshToken"));
    EXPECT_EQ(sealer.unseal(*a), plain);
    EXPECT_EQ(sealer.unseal(*b), plain);
    EXPECT_EQ(QFileInfo(keyPath).size(), 32);
    // Qt reports the current user's rights beside the owner's, so those bits are masked out before
    // comparing.
    EXPECT_EQ(QFile::permissions(keyPath) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    // Another instance on the same key file reads it.
    EXPECT_EQ(SodiumSealer(keyPath).unseal(*a), plain);
}

TEST_F(Sealer, RefusesWhatItCannotOpen)
{
    const std::optional<QByteArray> sealed = sealer.seal("secret");
    ASSERT_TRUE(sealed);
    QByteArray damaged = *sealed;
    // Flipping one bit of the last byte must be enough to make opening fail.
    damaged[damaged.size() - 1] = char(damaged.back() ^ 1);
    EXPECT_FALSE(sealer.unseal(damaged));
    EXPECT_FALSE(sealer.unseal(sealed->left(SodiumSealer::overhead - 1)));
    EXPECT_FALSE(SodiumSealer(dir.path() + "/other.key").unseal(*sealed)); // another key
    EXPECT_FALSE(sealer.seal(QByteArray()));

    // A key file that others may read is not used.
    QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // The same instance opened sealed data before, so the file's permissions have to be checked
    // again on later calls.
    EXPECT_FALSE(sealer.unseal(*sealed));
    EXPECT_FALSE(sealer.seal("secret"));
}

TEST_F(Sealer, SealedBytesStayWithinTheLimit)
{
    // The limit counts sealed bytes, so the overhead comes off the largest plain size; one byte
    // more is refused.
    const qsizetype largest = SodiumSealer::limit - SodiumSealer::overhead;
    const std::optional<QByteArray> sealed = sealer.seal(QByteArray(largest, 'x'));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), SodiumSealer::limit);
    EXPECT_EQ(sealer.unseal(*sealed)->size(), largest); // what was sealed can be opened again
    EXPECT_FALSE(sealer.seal(QByteArray(largest + 1, 'x')));
    EXPECT_FALSE(sealer.unseal(QByteArray(SodiumSealer::limit + 1, 'x')));
}
} // namespace
