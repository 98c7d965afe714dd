// libFuzzer target: the DNS rollback file. What it reads, written again and read once more, gives
// the same backups.
#include "dns/adapters.h"
#include "fuzz/fuzz_support.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<DnsBackups> backups = readRollbackFile(fuzz::bytesOf(data, size));
    // Bytes that the reader refuses hold nothing to compare, so they end the run without a
    // violation.
    if (!backups)
        return 0;
    for (const auto &[key, backup] : *backups) {
        check(validAdapterKey(key) && key == adapterKey(backup.adapter.guid), "kept under its adapter's key");
        check(backup.adapter.index > 0, "a positive adapter index");
        // Removing 4 and 6 must leave nothing: {4} passes, while {4, 5} leaves 5 and fails.
        check(!backup.families.isEmpty() && (backup.families - QSet<int>{4, 6}).isEmpty(),
              "families 4 and 6 only");
    }
    const QByteArray written = QByteArray::fromStdString(dnsBackupsJson(*backups).dump());
    const std::optional<DnsBackups> again = readRollbackFile(written);
    // This must come before the next check, which dereferences the optional; check() aborts when
    // it is empty.
    check(again.has_value(), "a written rollback file reads back");
    check(*again == *backups, "a written rollback file reads back unchanged");
    return 0;
}
