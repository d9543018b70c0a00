/*
 * Pins down the starting values and the copy and ownership behaviour of SignatureInfo and
 * X509CertificateInfo without any document or key store. Records begin in explicit unknown states,
 * text setters take their own copy, a certificate handed over replaces the previous one, and
 * moving an EntityInfo empties its source.
 */
#include <gtest/gtest.h>

#include "forms/SignatureInfo.h"

TEST(SignatureInfoTest, StartsNotVerifiedAndEmpty)
{
    SignatureInfo info;
    EXPECT_EQ(info.getSignatureValStatus(), SIGNATURE_NOT_VERIFIED);
    EXPECT_EQ(info.getHashAlgorithm(), HashAlgorithm::Unknown);
    EXPECT_EQ(info.getSigningTime(), 0);
    EXPECT_EQ(info.getCertificateInfo(), nullptr);
    EXPECT_FALSE(info.isSubfilterSupported());
    EXPECT_TRUE(info.getSignerName().empty());
    EXPECT_TRUE(info.getReason().empty());
}

TEST(SignatureInfoTest, CertificateRecordStartsWithVersionMinusOneAndOtherKey)
{
    X509CertificateInfo info;
    EXPECT_EQ(info.getVersion(), -1);
    EXPECT_EQ(info.getPublicKeyInfo().publicKeyType, 3);
    EXPECT_EQ(info.getKeyLocation(), X509CertificateInfo::KeyLocation::Unknown);
    EXPECT_FALSE(info.getIsSelfSigned());
}

TEST(SignatureInfoTest, SettersCopyTextsAndNullClears)
{
    SignatureInfo info;
    GooString reason("Approved");
    info.setReason(&reason);
    // Changing the caller's string after the set shows that the info holds its own copy: reason is
    // now "Approved!" while the info still reads "Approved".
    reason.append("!");
    EXPECT_EQ(info.getReason().toStr(), "Approved");
    info.setReason(nullptr);
    EXPECT_TRUE(info.getReason().empty());
}

TEST(SignatureInfoTest, SecondCertificateReplacesTheFirst)
{
    SignatureInfo info;
    auto first = std::make_unique<X509CertificateInfo>();
    first->setNickName(GooString("first"));
    info.setCertificateInfo(std::move(first));
    auto second = std::make_unique<X509CertificateInfo>();
    second->setNickName(GooString("second"));
    info.setCertificateInfo(std::move(second));
    ASSERT_NE(info.getCertificateInfo(), nullptr);
    EXPECT_EQ(info.getCertificateInfo()->getNickName().toStr(), "second");
}

TEST(SignatureInfoTest, EntityInfoMoveLeavesSourceEmpty)
{
    X509CertificateInfo::EntityInfo source;
    source.commonName = "Alice";
    source.email = "alice@example.org";
    X509CertificateInfo::EntityInfo target;
    target = std::move(source);
    EXPECT_EQ(target.commonName, "Alice");
    EXPECT_EQ(target.email, "alice@example.org");
    // A moved-from std::string has an unspecified value, so emptiness here is a promise of
    // EntityInfo's own move assignment.
    EXPECT_TRUE(source.commonName.empty());
    EXPECT_TRUE(source.email.empty());
}
