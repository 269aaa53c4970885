// The printable lorry receipt of the shipment page. It is drawn from the page's current record
// and lines (saved or not) and the company's letterhead, hidden on screen, and is the only
// thing on the printed A4 page. It is placed directly under <body> so that the print style
// can hide everything else without knowing the frame around the page.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { errorText, type DbRecord, type SqlValue } from "../../../db/record";
import { getCompanyDetail } from "../../../book/company";
import "../common/consignmentNote.css";
import { copyShowsFreight, noNoteDetails, type NoteCopy, type NoteDetails, type PartyDetail } from "../../../book/trips";
import { companyAddressLines, companyPan, jurisdictionClause } from "../../../book/company";
import { formatAmount, formatCount, itemsTotal, lrDateText, parseAmount } from "../../../book/consignments";

export type ConsignmentNoteProps = {
  consignment: DbRecord;
  items: DbRecord[];
  /** The copies to print, each on its own page and labelled at its top; none: one unlabelled note. */
  copies?: readonly NoteCopy[];
  details?: NoteDetails;
};

const text = (value: SqlValue | undefined) => (value === undefined || value === null ? "" : String(value));
const rupees = (value: SqlValue | number | undefined) => `₹${formatAmount(value)}`;

function CompanyBlock({ detail }: { detail: DbRecord }) {
  const logo = text(detail.logoLink);
  const pan = companyPan(detail);
  return (
    <div className="ml-auto max-w-[320px] text-right" data-note="company">
      {logo !== "" && <img src={logo} alt="Logo" className="mb-1 ml-auto h-12 object-contain" />}
      <div className="text-xl font-black uppercase">{text(detail.companyName)}</div>
      <div className="mt-1 text-[10px] leading-snug text-gray-500">
        {companyAddressLines(detail).map((line) => (
          <div key={line} data-note="address">
            {line}
          </div>
        ))}
        <div>
          {text(detail.gstin) !== "" && (
            <>
              GSTIN: <b>{text(detail.gstin)}</b>
            </>
          )}
          {pan !== "" && (
            <>
              {" | "}PAN: <b data-note="pan">{pan}</b>
            </>
          )}
          {text(detail.phoneNo) !== "" && ` | Ph: ${text(detail.phoneNo)}`}
        </div>
      </div>
    </div>
  );
}

function Party({
  heading,
  name,
  detail,
  closing,
}: {
  heading: string;
  name: SqlValue | undefined;
  detail: PartyDetail;
  closing: string;
}) {
  return (
    <div className="border-l-4 border-gray-200 pl-3">
      <div className="text-[9px] font-black tracking-[0.2em] text-gray-400 uppercase">{heading}</div>
      <div className="mt-1 text-lg font-bold">{text(name)}</div>
      {detail.address !== "" && <div className="text-[10px] text-gray-600">{detail.address}</div>}
      {(detail.gstin !== "" || detail.pan !== "") && (
        <div className="text-[10px] text-gray-600">
          {detail.gstin !== "" && (
            <>
              GSTIN: <b>{detail.gstin}</b>
            </>
          )}
          {detail.gstin !== "" && detail.pan !== "" && " | "}
          {detail.pan !== "" && (
            <>
              PAN: <b>{detail.pan}</b>
            </>
          )}
        </div>
      )}
      <div className="mt-1 text-[9px] tracking-wider text-gray-400 uppercase">{closing}</div>
    </div>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <span className="font-bold text-gray-400">{label}</span> <b>{value}</b>
    </div>
  );
}

function Money({ label, value, shown }: { label: string; value: number; shown: boolean }) {
  return (
    <div className="flex justify-between py-0.5">
      <span>{label}</span>
      <span>{shown ? rupees(value) : TBB}</span>
    </div>
  );
}

/** What a copy that does not print a TBB LR's freight shows in place of each amount. */
const TBB = "TBB";

const head = "py-2 px-1 text-[9px] font-black tracking-wider text-gray-500 uppercase";

export function ConsignmentNote({ consignment, items, copies = [], details = noNoteDetails }: ConsignmentNoteProps) {
  const [detail, setDetail] = useState<DbRecord>();

  useEffect(() => {
    let shown = true;
    getCompanyDetail().then(
      (loaded) => {
        if (!shown) return;
        console.log("Company detail ready for the consignment note");
        setDetail(loaded);
      },
      // Without the letterhead the note still prints; nothing is shown to the user.
      (error: unknown) => console.log("Failed to load company detail:", errorText(error)),
    );
    return () => {
      shown = false;
    };
  }, []);

  const grandTotal = parseAmount(consignment.totalAmount);
  const otherCharges = parseAmount(consignment.otherCharges);
  const freight = parseAmount(consignment.freightAmount);
  const insurance = parseAmount(consignment.insuranceAmount);
  // The subtotal is the sum of the printed (rounded) line amounts, so the lines add up to it.
  const subtotal = itemsTotal(items);
  const route = text(consignment.routeName).trim();
  const billingParty = text(consignment.billingPartyName).trim();
  const pages = copies.length === 0 ? [undefined] : copies;

  return createPortal(
    <div className="hv-note-root" data-consignment-note="">
      {pages.map((copy) => {
        const shown = copyShowsFreight(consignment.paymentMode, copy);
        return (
          <section key={copy ?? "note"} className="hv-note-copy" data-note-copy={copy ?? ""}>
            {copy !== undefined && (
              <div className="mb-3 border-2 border-gray-900 py-1 text-center text-xs font-black tracking-[0.3em] uppercase">
                {copy} Copy
              </div>
            )}
            <header className="flex items-start gap-6 border-b-4 border-gray-900 pb-4">
              <div>
                <h1 className="text-3xl font-black tracking-tight uppercase">Consignment Note</h1>
                <div className="mt-2 space-y-0.5 text-xs">
                  <div>
                    <span className="font-bold text-gray-400">LR Number:</span> <b data-note="lrNo">{text(consignment.lrNo)}</b>
                  </div>
                  <div>
                    <span className="font-bold text-gray-400">Date:</span> <b>{lrDateText(consignment.lrDate)}</b>
                  </div>
                  <div>
                    <span className="font-bold text-gray-400">Route:</span> <b>{route === "" ? "Direct" : route}</b>
                  </div>
                  <Fact label="Payment Mode:" value={text(consignment.paymentMode)} />
                  {billingParty !== "" && <Fact label="Billing Party:" value={billingParty} />}
                  {details.vehicleNo !== "" && <Fact label="Vehicle No:" value={details.vehicleNo} />}
                  {details.driverName !== "" && <Fact label="Driver:" value={details.driverName} />}
                </div>
              </div>
              {detail !== undefined && <CompanyBlock detail={detail} />}
            </header>

            <section className="hv-note-keep mt-6 grid grid-cols-2 gap-12">
              <Party
                heading="Consignor / Sender"
                name={consignment.consignorName}
                detail={details.consignor}
                closing="Shipped from Origin"
              />
              <Party
                heading="Consignee / Receiver"
                name={consignment.consigneeName}
                detail={details.consignee}
                closing="Delivery to Destination"
              />
            </section>

            <table className="mt-6 w-full border-collapse text-xs">
              <thead>
                <tr className="border-y border-gray-300 bg-gray-50">
                  <th className={`${head} w-8 text-left`}>Sl.</th>
                  <th className={`${head} text-left`}>Item Description</th>
                  <th className={`${head} text-center`}>Pkg Type</th>
                  <th className={`${head} text-right`}>Qty</th>
                  <th className={`${head} text-right`}>Weight</th>
                  <th className={`${head} text-right`}>Rate</th>
                  <th className={`${head} text-right`}>Amount</th>
                </tr>
              </thead>
              <tbody>
                {items.map((line, index) => (
                  <tr key={String(line.id ?? index)} className="border-b border-gray-200">
                    <td className="px-1 py-1.5">{index + 1}</td>
                    <td className="px-1 py-1.5 font-bold">{text(line.itemName)}</td>
                    <td className="px-1 py-1.5 text-center text-gray-500">{text(line.packagingType)}</td>
                    <td className="px-1 py-1.5 text-right">{text(line.qty)}</td>
                    <td className="px-1 py-1.5 text-right">{formatAmount(line.weightKg)}</td>
                    <td className="px-1 py-1.5 text-right">{shown ? formatAmount(line.rate) : TBB}</td>
                    <td className="px-1 py-1.5 text-right font-black">{shown ? rupees(line.amount) : TBB}</td>
                  </tr>
                ))}
              </tbody>
              <tfoot>
                <tr className="border-b border-gray-300 text-[10px] font-bold">
                  <td className="px-1 py-1.5" />
                  <td className="px-1 py-1.5 uppercase">Total Packages / Weight</td>
                  <td />
                  <td className="px-1 py-1.5 text-right" data-note="totalQty">
                    {formatCount(parseAmount(consignment.totalQty))}
                  </td>
                  <td className="px-1 py-1.5 text-right" data-note="totalWeight">
                    {formatAmount(consignment.totalWeightKg)} Kg
                  </td>
                  <td />
                  <td />
                </tr>
              </tfoot>
            </table>

            <section className="hv-note-keep mt-6 flex items-start justify-between gap-8">
              <div className="max-w-[55%] bg-gray-50 p-3 text-[9px] text-gray-500 italic">
                <div className="mb-1 font-bold uppercase underline">Terms &amp; Conditions:</div>
                <ol className="list-decimal space-y-0.5 pl-4">
                  <li data-note="jurisdiction">{jurisdictionClause(detail)}</li>
                  <li>The company is not responsible for seasonal delays.</li>
                  <li>Insurance is at the owner's risk unless specified.</li>
                </ol>
              </div>
              <div className="w-64 border-t-4 border-gray-900 pt-2 text-xs">
                <div className="flex justify-between py-0.5">
                  <span>Subtotal:</span>
                  <span data-note="subtotal">{shown ? rupees(subtotal) : TBB}</span>
                </div>
                {freight !== 0 && <Money label="Freight:" value={freight} shown={shown} />}
                {insurance !== 0 && <Money label="Insurance:" value={insurance} shown={shown} />}
                <Money label="Other Charges:" value={otherCharges} shown={shown} />
                <div className="mt-2 flex items-center justify-between bg-gray-900 px-3 py-2 text-white">
                  <span className="text-xs font-bold uppercase">Grand Total</span>
                  <span className="text-lg font-black" data-note="grandTotal">
                    {shown ? rupees(grandTotal) : TBB}
                  </span>
                </div>
                {detail !== undefined && text(detail.companyName) !== "" && (
                  <div className="mt-4 text-center text-[9px] font-bold text-gray-500" data-note="signatory-for">
                    For {text(detail.companyName)}
                  </div>
                )}
                <div className="h-12" />
                <div className="border-t border-dashed border-gray-400 pt-1 text-center text-[9px] font-bold tracking-wider text-gray-400 uppercase" data-note="signatory">
                  Authorised Signatory
                </div>
              </div>
            </section>

            <footer className="mt-8 border-t border-gray-200 pt-2 text-center text-[8px] font-bold tracking-[0.2em] text-gray-400 uppercase">
              Computer Generated Consignment Note
            </footer>
          </section>
        );
      })}
    </div>,
    document.body,
  );
}
