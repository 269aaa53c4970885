// The owner's line about the last backup: the date day first, the size in KB or MB, and a
// warning when the last backup failed or is more than two days old.
import { describe, expect, it } from "vitest";
import type { BackupStatus } from "../../account/people";
import { describeBackup } from "./backupStatus";

// Local times, as the owner's computer shows them.
const now = new Date(2026, 11, 18, 10, 30).getTime();
const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime();
const MINUTE = 60_000;

const good = (time: number, size: number): BackupStatus => ({ time, size, ok: true, file: "/media/usb/haulvane-server-2026-12-18.sqlite", problem: "" });
const failed = (time: number, problem: string): BackupStatus => ({ ...good(time, 0), ok: false, problem });

describe("the last backup on the Users page", () => {
  it.each([
    ["no backup yet", null, "No backup yet", []],
    ["this morning's, small", good(at(18, 9, 5), 57_344), "Last backup: 18/12/2026 09:05 (56 KB)", []],
    ["a few bytes count as a kilobyte", good(at(18, 0, 0), 1), "Last backup: 18/12/2026 00:00 (1 KB)", []],
    ["just under a megabyte", good(at(17, 23, 59), 1024 * 1024 - 1), "Last backup: 17/12/2026 23:59 (1024 KB)", []],
    ["a megabyte", good(at(17, 9, 5), 1024 * 1024), "Last backup: 17/12/2026 09:05 (1.0 MB)", []],
    ["a large store", good(at(17, 9, 5), 3.5 * 1024 * 1024), "Last backup: 17/12/2026 09:05 (3.5 MB)", []],
    ["exactly two days old", good(now - 2 * 24 * 60 * MINUTE, 57_344), "Last backup: 16/12/2026 10:30 (56 KB)", []],
    [
      "two days and a minute old",
      good(now - 2 * 24 * 60 * MINUTE - MINUTE, 57_344),
      "Last backup: 16/12/2026 10:29 (56 KB)",
      ["The last backup is more than 2 days old. Check that the server is running and can write to its backups folder."],
    ],
    [
      "failed its check",
      failed(at(18, 9, 5), "integrity check of /media/usb/x.sqlite failed: row 3 missing from index"),
      "Last backup: 18/12/2026 09:05 (not kept)",
      ["The last backup failed and was not kept: integrity check of /media/usb/x.sqlite failed: row 3 missing from index"],
    ],
    [
      "failed long ago, and nothing since",
      failed(at(1, 9, 5), "cannot create /media/usb: Permission denied"),
      "Last backup: 01/12/2026 09:05 (not kept)",
      [
        "The last backup failed and was not kept: cannot create /media/usb: Permission denied",
        "The last backup is more than 2 days old. Check that the server is running and can write to its backups folder.",
      ],
    ],
  ] as const)("%s", (_case, status, text, warnings) => {
    expect(describeBackup(status, now)).toEqual({ text, warnings: [...warnings] });
  });
});
