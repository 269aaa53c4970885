// Outstanding: every party with an open opening balance, open bills or "Paid" / "To Pay" LRs,
// or money on account; the open amounts by age past the item's date, less what is on account,
// which leaves what the party owes (its statement's balance); most overdue first. Each party
// opens to its open items, its statement and a receipt.
import { Fragment, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { SectionCard } from "../common/FormParts";
import { formatAmount, lrDateText } from "../../../book/consignments";
import { billPath, receiptPath, statementPath } from "./bookPaths";
import { ageBuckets, balanceText, getOutstanding, outstandingTotals, type PartyOutstanding } from "../../../book/reports";
import { type OpenItem, getReceiptItems } from "../../../book/money";

const bucketTitle: Record<(typeof ageBuckets)[number], string> = {
  "0-30": "0–30 days",
  "31-60": "31–60 days",
  "61-90": "61–90 days",
  "90+": "Over 90 days",
};

export function Outstanding() {
  const navigate = useNavigate();
  const [rows, setRows] = useState<PartyOutstanding[]>([]);
  const [loading, setLoading] = useState(true);
  const [open, setOpen] = useState<{ partyId: string; bills: OpenItem[] } | undefined>(undefined);

  useEffect(() => {
    getOutstanding()
      .then(setRows)
      .catch((error: unknown) => console.log("Failed to load outstanding:", error))
      .finally(() => setLoading(false));
  }, []);

  const showBills = async (partyId: string) => {
    if (open?.partyId === partyId) return setOpen(undefined);
    try {
      setOpen({ partyId, bills: await getReceiptItems(partyId) });
    } catch (error) {
      console.log("Failed to load open bills:", error);
    }
  };

  const totals = outstandingTotals(rows);
  const cell = "p-2 text-right tabular-nums";
  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto bg-gray-100 p-4" data-page="Outstanding">
      <div>
        <h1 className="text-2xl font-black text-gray-900 uppercase">Outstanding</h1>
        <p className="text-[10px] font-bold tracking-widest text-gray-400 uppercase">Open items by age, less what is on account, most overdue first</p>
      </div>
      <SectionCard title={`Parties with balances (${rows.length})`}>
        {loading ? (
          <p className="text-gray-400">Loading...</p>
        ) : rows.length === 0 ? (
          <p className="text-sm text-gray-500 italic">Nothing is outstanding.</p>
        ) : (
          <table className="w-full text-sm" data-outstanding="table">
            <thead>
              <tr className="border-b bg-gray-50 text-left text-[10px] font-black tracking-wider text-gray-500 uppercase">
                <th className="p-2">Party</th>
                {ageBuckets.map((bucket) => (
                  <th key={bucket} className="p-2 text-right">{bucketTitle[bucket]}</th>
                ))}
                <th className="p-2 text-right">Less On Account</th>
                <th className="p-2 text-right">Total</th>
                <th className="p-2" />
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <Fragment key={row.partyId}>
                  <tr className="border-b" data-party={row.partyName}>
                    <td className="p-2 font-bold">
                      <button type="button" className="text-left underline decoration-dotted" onClick={() => void showBills(row.partyId)}>
                        {row.partyName}
                      </button>
                      <span className="ml-2 text-xs text-gray-400">{row.openBills} open item{row.openBills === 1 ? "" : "s"}</span>
                    </td>
                    {ageBuckets.map((bucket) => (
                      <td key={bucket} className={`${cell} ${bucket === "90+" && row.buckets[bucket] > 0 ? "font-bold text-red-700" : ""}`}>
                        {row.buckets[bucket] ? formatAmount(row.buckets[bucket]) : ""}
                      </td>
                    ))}
                    <td className={cell} data-on-account="">{row.onAccount ? formatAmount(row.onAccount) : ""}</td>
                    <td className={`${cell} font-bold`} data-total="">{balanceText(row.total)}</td>
                    <td className="p-2 text-right whitespace-nowrap">
                      <button type="button" className="mr-3 text-xs font-bold text-[#006565] underline" onClick={() => void navigate(statementPath(row.partyId))}>
                        Statement
                      </button>
                      <button type="button" className="text-xs font-bold text-[#006565] underline" onClick={() => void navigate(receiptPath(row.partyId))}>
                        Receive
                      </button>
                    </td>
                  </tr>
                  {open?.partyId === row.partyId &&
                    open.bills.map((bill) => (
                      <tr key={bill.id} className="border-b bg-teal-50/40 text-xs" data-open-bill={bill.vchNo}>
                        <td className="p-2 pl-6" colSpan={3}>
                          {bill.kind === "Opening" ? (
                            <>
                              <b>{bill.vchNo}</b> as of {lrDateText(bill.date)}
                            </>
                          ) : (
                            <>
                              {bill.kind === "LR" ? "LR " : ""}
                              <button type="button" className="font-bold text-blue-700 underline" onClick={() => void navigate(bill.kind === "LR" ? `/logistic/${encodeURIComponent(bill.id)}/save` : billPath(bill.id))}>
                                {bill.vchNo}
                              </button>{" "}
                              of {lrDateText(bill.date)}, due {lrDateText(bill.dueDate)}
                            </>
                          )}
                        </td>
                        <td className={cell} colSpan={2}>{bill.kind} {formatAmount(bill.total)}, received {formatAmount(bill.settled)}</td>
                        <td className={`${cell} font-bold`}>{formatAmount(bill.balance)}</td>
                        <td colSpan={2} />
                      </tr>
                    ))}
                </Fragment>
              ))}
              <tr className="border-t-2 border-gray-800 font-black" data-outstanding="totals">
                <td className="p-2">Total</td>
                {ageBuckets.map((bucket) => (
                  <td key={bucket} className={cell}>{formatAmount(totals.buckets[bucket])}</td>
                ))}
                <td className={cell}>{formatAmount(totals.onAccount)}</td>
                <td className={cell}>{balanceText(totals.total)}</td>
                <td />
              </tr>
            </tbody>
          </table>
        )}
      </SectionCard>
    </div>
  );
}
