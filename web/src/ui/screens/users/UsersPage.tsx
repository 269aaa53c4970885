// "Users": the company's owner lists the company's accounts, adds one (its first password is
// made by the server and shown here once), gives one a new password, or deactivates one. A
// reset or a deactivation signs that user out everywhere. The owner also sees the server's last
// backup here, with a warning when it failed or is old. Only the owner sees this page; the
// service refuses these requests to anyone else as well.
import { useCallback, useEffect, useState, type FormEvent } from "react";
import {
  addCompanyUser,
  deactivateUser,
  isOwnerRecord,
  lastBackupStatus,
  listCompanyUsers,
  resetUserPassword,
  type BackupStatus,
  type CompanyUser,
} from "../../../account/people";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";
import { Dialog } from "../../frame/controls/Dialog";
import { TextField } from "../../frame/controls/TextField";
import { useAppStore } from "../../frame/store";
import { dateTimeText, describeBackup } from "../../../book/company";

type Notice = { text: string; password?: string; error: boolean };

type LastBackup = { ok: true; value: BackupStatus | null } | { ok: false; message: string };

function BackupPanel({ lastBackup }: { lastBackup: LastBackup | undefined }) {
  if (!lastBackup) return null;
  if (!lastBackup.ok) {
    return (
      <p className="text-sm text-gray-500" data-users="last-backup">
        Last backup: not known ({lastBackup.message})
      </p>
    );
  }
  const line = describeBackup(lastBackup.value, Date.now());
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm text-gray-700" data-users="last-backup">
        {line.text}
      </p>
      {line.warnings.map((warning) => (
        <div
          key={warning}
          role="alert"
          data-users="backup-warning"
          className="rounded-md border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-800"
        >
          {warning}
        </div>
      ))}
    </div>
  );
}

function lastActiveText(millis: number): string {
  return millis ? dateTimeText(millis) : "Never";
}

export function UsersPage() {
  const user = useAppStore((state) => state.softuser.user);
  const owner = isOwnerRecord(user);
  const [users, setUsers] = useState<CompanyUser[]>([]);
  const [notice, setNotice] = useState<Notice | undefined>(undefined);
  const [fullName, setFullName] = useState("");
  const [userName, setUserName] = useState("");
  const [phoneNo, setPhoneNo] = useState("");
  const [busy, setBusy] = useState(false);
  const [toDeactivate, setToDeactivate] = useState<CompanyUser | undefined>(undefined);
  const [lastBackup, setLastBackup] = useState<LastBackup | undefined>(undefined);

  const load = useCallback(async () => {
    const listed = await listCompanyUsers();
    if (listed.ok) setUsers(listed.value);
    else setNotice({ text: listed.message, error: true });
  }, []);

  useEffect(() => {
    if (owner) void load();
  }, [owner, load]);

  useEffect(() => {
    if (owner) void lastBackupStatus().then(setLastBackup);
  }, [owner]);

  if (!owner) {
    return (
      <div className="p-6" data-page="UsersPage" data-users="refused">
        <p className="text-sm text-gray-700">Only the company&apos;s owner can manage its users.</p>
      </div>
    );
  }

  async function add(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    if (fullName.trim() === "" || userName.trim() === "" || !/^[0-9]{10}$/.test(phoneNo.trim())) {
      setNotice({ text: "Enter the full name, a user name and a 10-digit mobile number.", error: true });
      return;
    }
    setBusy(true);
    const added = await addCompanyUser({ fullName: fullName.trim(), userName: userName.trim(), phoneNo: phoneNo.trim() });
    setBusy(false);
    if (!added.ok) {
      setNotice({ text: added.message, error: true });
      return;
    }
    setNotice({ text: `${userName.trim()} can sign in with ${phoneNo.trim()} and this first password:`, password: added.value, error: false });
    setFullName("");
    setUserName("");
    setPhoneNo("");
    await load();
  }

  async function reset(target: CompanyUser) {
    const done = await resetUserPassword(target.id);
    if (!done.ok) {
      setNotice({ text: done.message, error: true });
      return;
    }
    setNotice({ text: `${target.userName} is signed out everywhere. Their new password:`, password: done.value, error: false });
  }

  async function deactivate(target: CompanyUser) {
    setToDeactivate(undefined);
    const done = await deactivateUser(target.id);
    setNotice(done.ok ? { text: `${target.userName} can no longer sign in.`, error: false } : { text: done.message, error: true });
    await load();
  }

  return (
    <div className="flex flex-col gap-4 p-4 md:p-6" data-page="UsersPage">
      <Card className="shadow-sm">
        <CardHeader>
          <CardTitle>Users</CardTitle>
          <CardDescription>The people who sign in to this company.</CardDescription>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          {notice && (
            <div
              role={notice.error ? "alert" : "status"}
              data-users={notice.error ? "error" : "notice"}
              className={
                notice.error
                  ? "rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700"
                  : "rounded-md border border-green-200 bg-green-50 px-3 py-2 text-sm text-green-800"
              }
            >
              {notice.text}
              {notice.password !== undefined && (
                <>
                  {" "}
                  <code className="rounded bg-white px-2 py-0.5 font-mono text-base font-bold" data-users="password">
                    {notice.password}
                  </code>
                  <span className="block text-xs text-gray-600">Note it now: it is not shown again.</span>
                </>
              )}
            </div>
          )}
          <div className="overflow-x-auto">
            <table className="w-full text-left text-sm" data-users="list">
              <thead className="border-b border-gray-200 text-xs uppercase text-gray-500">
                <tr>
                  <th className="px-3 py-2">Name</th>
                  <th className="px-3 py-2">User Name</th>
                  <th className="px-3 py-2">Mobile</th>
                  <th className="px-3 py-2">Last Active</th>
                  <th className="px-3 py-2" />
                </tr>
              </thead>
              <tbody>
                {users.map((row) => (
                  <tr key={row.id} className="border-b border-gray-100" data-user={row.userName}>
                    <td className="px-3 py-2 font-medium text-gray-900">
                      {row.fullName}
                      {row.isOwner && <span className="ml-2 rounded bg-teal-50 px-1.5 text-xs text-teal-700">Owner</span>}
                      {!row.active && <span className="ml-2 rounded bg-gray-100 px-1.5 text-xs text-gray-500">Deactivated</span>}
                    </td>
                    <td className="px-3 py-2">{row.userName}</td>
                    <td className="px-3 py-2">{row.phoneNo}</td>
                    <td className="px-3 py-2 text-gray-500">{lastActiveText(row.lastActive)}</td>
                    <td className="px-3 py-2 text-right whitespace-nowrap">
                      {!row.isOwner && row.active && (
                        <>
                          <Button size="sm" variant="outline" data-users="reset" onClick={() => void reset(row)}>
                            Reset Password
                          </Button>{" "}
                          <Button size="sm" variant="danger" data-users="deactivate" onClick={() => setToDeactivate(row)}>
                            Deactivate
                          </Button>
                        </>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </CardContent>
      </Card>
      <Card className="shadow-sm">
        <CardHeader>
          <CardTitle className="text-lg">Backups</CardTitle>
          <CardDescription>The server makes a copy of all its data once a day.</CardDescription>
        </CardHeader>
        <CardContent>
          <BackupPanel lastBackup={lastBackup} />
        </CardContent>
      </Card>
      <Card className="shadow-sm">
        <CardHeader>
          <CardTitle className="text-lg">Add a user</CardTitle>
        </CardHeader>
        <CardContent>
          <form className="grid grid-cols-1 items-end gap-3 md:grid-cols-4" onSubmit={add} noValidate>
            <TextField id="users-fullName" label="Full Name" fullWidth value={fullName} onChange={(e) => setFullName(e.target.value)} />
            <TextField id="users-userName" label="User Name" fullWidth value={userName} onChange={(e) => setUserName(e.target.value)} />
            <TextField
              id="users-phoneNo"
              label="Mobile Number"
              type="tel"
              inputMode="numeric"
              fullWidth
              value={phoneNo}
              onChange={(e) => setPhoneNo(e.target.value)}
            />
            <Button type="submit" isLoading={busy} data-users="add">
              Add User
            </Button>
          </form>
        </CardContent>
      </Card>
      {toDeactivate && (
        <Dialog
          title="Deactivate user"
          confirmLabel="Deactivate"
          onConfirm={() => void deactivate(toDeactivate)}
          onCancel={() => setToDeactivate(undefined)}
        >
          <p className="text-sm text-gray-700">
            {toDeactivate.fullName} ({toDeactivate.userName}) will be signed out and can no longer sign in.
          </p>
        </Dialog>
      )}
    </div>
  );
}
