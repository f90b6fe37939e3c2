#include "package/package_receipt.h"

#include <gtest/gtest.h>

#include "package/package_verification.h"
#include "package/sample_package.h"

namespace zeltar {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class PackageReceipt : public ::testing::Test {
 protected:
  void SetUp() override {
    write_sample_package(root.path(), "1.2.3");
    verify_launcher_package(root.path(), "1.2.3", sample_hash);
  }
  void rewrite_receipt(const nlohmann::json& receipt) {
    write_bytes(root.path() / "package-receipt.json", receipt.dump());
  }
  nlohmann::json receipt() {
    return nlohmann::json::parse(read_bytes(root.path() / "package-receipt.json"));
  }
  TemporaryDirectory root;
};

TEST_F(PackageReceipt, IntactPackageMatchesOnlyItsOwnVersionAndArchive) {
  EXPECT_TRUE(package_receipt_matches(root.path(), "1.2.3", sample_hash));
  EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.3 ", sample_hash));
  EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.4", sample_hash));
  std::string upper = sample_hash;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.3", upper));
  EXPECT_FALSE(package_receipt_matches(root.path() / "missing", "1.2.3", sample_hash));
}

TEST_F(PackageReceipt, DamagedFilesAreNoticedUnlistedOnesAreNot) {
  write_bytes(root.path() / "extra.txt", "not listed");
  EXPECT_TRUE(package_receipt_matches(root.path(), "1.2.3", sample_hash));

  write_bytes(root.path() / "ui" / "app.js", "start(); ");
  EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.3", sample_hash));
  write_bytes(root.path() / "ui" / "app.js", "start();");
  EXPECT_TRUE(package_receipt_matches(root.path(), "1.2.3", sample_hash));

  fs::remove(root.path() / "ui" / "app.js");
  fs::create_directories(root.path() / "ui" / "app.js");
  EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.3", sample_hash));
}

TEST_F(PackageReceipt, MalformedReceiptsNeverMatchAndNeverThrow) {
  const nlohmann::json good = receipt();
  auto with = [&](auto change) {
    nlohmann::json changed = good;
    change(changed);
    return changed;
  };
  const nlohmann::json cases[] = {
      with([](nlohmann::json& r) { r["files"] = nlohmann::json::object(); }),
      with([](nlohmann::json& r) { r["files"].erase("bootstrap.jar"); }),
      with([](nlohmann::json& r) { r["files"]["../outside.txt"] = r["files"]["bootstrap.jar"]; }),
      with([](nlohmann::json& r) { r["files"]["nul"] = r["files"]["bootstrap.jar"]; }),
      with([](nlohmann::json& r) { r["files"]["ui/app.js"] = 42; }),
      with([](nlohmann::json& r) { r["files"] = nlohmann::json::array(); }),
      with([](nlohmann::json& r) { r.erase("hash"); }),
      with([](nlohmann::json& r) { r["version"] = 123; }),
      nlohmann::json::array(),
  };
  for (const auto& bad : cases) {
    rewrite_receipt(bad);
    EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.3", sample_hash)) << bad.dump();
  }
  write_bytes(root.path() / "package-receipt.json", "{not json");
  EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.3", sample_hash));
}

// What verification asks right after writing: the receipt as a later run
// reads it, naming exactly the digests just taken.
TEST_F(PackageReceipt, RecordsExactlyTheDigestsItWasGiven) {
  const nlohmann::json listed = receipt()["files"];
  EXPECT_TRUE(package_receipt_records(root.path(), "1.2.3", sample_hash, listed));
  EXPECT_FALSE(package_receipt_records(root.path(), "1.2.4", sample_hash, listed));

  nlohmann::json other_digest = listed;
  other_digest["ui/app.js"] = listed["bootstrap.jar"];
  nlohmann::json one_more = listed;
  one_more["ui/extra.js"] = listed["bootstrap.jar"];
  nlohmann::json one_less = listed;
  one_less.erase("ui/app.js");
  for (const nlohmann::json& given : {other_digest, one_more, one_less}) {
    EXPECT_FALSE(package_receipt_records(root.path(), "1.2.3", sample_hash, given)) << given.dump();
  }

  nlohmann::json without_required = receipt();
  without_required["files"].erase("bootstrap.jar");
  rewrite_receipt(without_required);
  EXPECT_FALSE(
      package_receipt_records(root.path(), "1.2.3", sample_hash, without_required["files"]));
}

TEST_F(PackageReceipt, ReadsAtMostOneMebibyte) {
  std::string text = receipt().dump();
  text.append(1048576 - text.size(), ' ');  // JSON allows trailing white space
  write_bytes(root.path() / "package-receipt.json", text);
  EXPECT_TRUE(package_receipt_matches(root.path(), "1.2.3", sample_hash));
  write_bytes(root.path() / "package-receipt.json", text + " ");
  EXPECT_FALSE(package_receipt_matches(root.path(), "1.2.3", sample_hash));
}

}  // namespace
}  // namespace zeltar
