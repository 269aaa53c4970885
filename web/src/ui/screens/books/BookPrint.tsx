// The printed freight bill and party statement: drawn under <body> through a portal, hidden on
// screen and alone on the page in print (the consignment note's print frame).
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { DbRecord } from "../../../db/record";
import { companyAddressLines, companyPan, getCompanyDetail, partyPan } from "../../../book/company";
import { formatAmount, lrDateText } from "../../../book/consignments";
import { amountInWords } from "../../../book/common";
import { TRANSPORT_SAC, partyStateCode, reverseChargeTax, type StoredBill, type BookSettings } from "../../../book/billing";
import { balanceText, type Statement } from "../../../book/reports";
import { stateList } from "../../../db/referenceData";
import "../common/consignmentNote.css";
import "./freightBill.css";

const text = (value: unknown) => (value == null ? "" : String(value));

const COMPANY_READ_PATIENCE_MS = 4000;

/**
 * The company's letterhead, once its detail has been read (`company` is undefined while it is
 * not there), and whether the read has ended, so that printing can wait for it: a bill printed
 * a moment too early would leave out the company block.
 */
export function useCompanyDetail(): { company: DbRecord | undefined; companyRead: boolean } {
  const [state, setState] = useState<{ company: DbRecord | undefined; companyRead: boolean }>({ company: undefined, companyRead: false });
  useEffect(() => {
    let current = true;
    // A read that hangs (a network that swallows packets) must not keep Print off for good.
    const patience = setTimeout(() => setState((state) => ({ ...state, companyRead: true })), COMPANY_READ_PATIENCE_MS);
    getCompanyDetail()
      .then((found) => {
        if (current) setState({ company: found, companyRead: true });
      })
      .catch((error: unknown) => {
        console.log("Failed to load the company detail:", error);
        // Without the letterhead the page still prints, as the consignment note does.
        if (current) setState({ company: undefined, companyRead: true });
      })
      .finally(() => clearTimeout(patience));
    return () => {
      current = false;
      clearTimeout(patience);
    };
  }, []);
  return state;
}

function PrintRoot({ children, name }: { children: ReactNode; name: string }) {
  return createPortal(
    <div className="hv-note-root hv-book-print" data-book-print={name}>
      {children}
    </div>,
    document.body,
  );
}

function CompanyBlock({ company }: { company: DbRecord | undefined }) {
  if (!company) return null;
  const pan = companyPan(company);
  return (
    <div data-print="company">
      <div style={{ fontSize: 18, fontWeight: 900, textTransform: "uppercase" }}>{text(company.companyName)}</div>
      {companyAddressLines(company).map((line) => (
        <div key={line} data-print="address">
          {line}
        </div>
      ))}
      <div>
        {text(company.gstin) && (
          <>
            GSTIN: <b>{text(company.gstin)}</b>
          </>
        )}
        {pan && (
          <>
            {" | "}PAN: <b data-print="company-pan">{pan}</b>
          </>
        )}
        {text(company.phoneNo) && ` | Ph: ${text(company.phoneNo)}`}
      </div>
    </div>
  );
}

const stateName = (code: string) => stateList.find((state) => state.id === code)?.stateName ?? "";

export function FreightBillPrint({ bill, company, settings }: { bill: StoredBill; company: DbRecord | undefined; settings: BookSettings }) {
  const header = bill.header;
  const party = bill.party ?? {};
  const code = partyStateCode(party) || text(header.gstPlaceOfSupply);
  const reverseCharge = header.isGstRcm === "Y";
  const taxable = Number(header.taxableValue ?? 0);
  const tax = Number(header.taxAmount ?? 0);
  const total = Number(header.grandTotal ?? 0);
  const rate = bill.lineRows[0] ? Number(bill.lineRows[0].taxPercentage ?? 0) : 0;
  const half = Math.round((tax / 2) * 100) / 100;
  const packages = bill.lines.reduce((sum, line) => sum + line.packages, 0);
  const pan = partyPan({ ...party, ledgerGstIn: party.ledgerGstIn ?? header.buyerGstn });
  const supplyState = stateName(code) || text(party.ledgerState);
  const placeOfSupply = [supplyState, code && `(${code})`].filter(Boolean).join(" ");
  // Under reverse charge the bill charges no GST; it states what the recipient pays.
  const recipientTax = reverseChargeTax(taxable, header.isInterState === "Y");
  const weight = bill.lines.reduce((sum, line) => sum + line.weightKg, 0);
  return (
    <PrintRoot name="freight-bill">
      <div style={{ display: "flex", justifyContent: "space-between", borderBottom: "3px solid #111", paddingBottom: 8 }}>
        <CompanyBlock company={company} />
        <div style={{ textAlign: "right" }}>
          <div style={{ fontSize: 20, fontWeight: 900, textTransform: "uppercase" }}>
            {header.isActive === "Y" ? "Freight Bill" : bill.creditNote ? `Freight Bill (Credit Note ${text(bill.creditNote.vchNo)})` : "Freight Bill (Cancelled)"}
          </div>
          <div>Tax Invoice — SAC {TRANSPORT_SAC} (Goods Transport Agency)</div>
          <div>
            Bill No: <b data-bill-print="number">{text(header.vchNo)}</b>
          </div>
          <div>Bill Date: <b>{lrDateText(header.longDate as number)}</b></div>
          <div>Due Date: <b>{lrDateText(header.dueDate as number)}</b></div>
        </div>
      </div>
      <div className="box" style={{ marginTop: 8 }}>
        <div className="caption">Billed to</div>
        <div style={{ fontSize: 14, fontWeight: 800 }}>{text(party.ledgerName ?? header.buyerName)}</div>
        <div>{text(header.buyerAddress) || [party.ledgerAddress, party.ledgerCity].map(text).filter(Boolean).join(", ")}</div>
        <div>
          GSTIN: <b>{text(party.ledgerGstIn ?? header.buyerGstn) || "Unregistered"}</b>
          {pan && (
            <>
              {" | "}PAN: <b data-bill-print="party-pan">{pan}</b>
            </>
          )}
        </div>
        <div data-bill-print="place-of-supply">
          Place of Supply: <b>{placeOfSupply}</b>
        </div>
        <div data-bill-print="reverse-charge">
          Tax payable on reverse charge: <b>{reverseCharge ? "Yes" : "No"}</b>
        </div>
      </div>
      <table className="bill-lines" style={{ marginTop: 8 }}>
        <thead>
          <tr>
            <th>Sl.</th>
            <th>LR No.</th>
            <th>LR Date</th>
            <th>Route</th>
            <th>Consignor</th>
            <th>Consignee</th>
            <th>Vehicle</th>
            <th className="num">Pkgs</th>
            <th className="num">Weight (Kg)</th>
            <th className="num">Amount</th>
          </tr>
        </thead>
        <tbody>
          {bill.lines.map((line, index) => (
            <tr key={`${line.id}-${index}`} data-bill-print="line">
              <td>{index + 1}</td>
              <td className="keep">{line.lrNo}</td>
              <td className="keep">{lrDateText(line.lrDate)}</td>
              <td>{line.routeName}</td>
              <td>{line.consignorName}</td>
              <td>{line.consigneeName}</td>
              <td className="keep">{line.vehicleNo}</td>
              <td className="num">{line.packages}</td>
              <td className="num">{formatAmount(line.weightKg)}</td>
              <td className="num">{formatAmount(line.amount)}</td>
            </tr>
          ))}
          <tr>
            <td colSpan={7} style={{ fontWeight: 800 }}>Total freight (SAC {TRANSPORT_SAC})</td>
            <td className="num">{packages}</td>
            <td className="num">{formatAmount(weight)}</td>
            <td className="num" style={{ fontWeight: 800 }}>{formatAmount(taxable)}</td>
          </tr>
          {reverseCharge ? (
            <tr>
              <td colSpan={9}>GST charged on this bill (reverse charge)</td>
              <td className="num">0.00</td>
            </tr>
          ) : header.isInterState === "Y" ? (
            <tr>
              <td colSpan={9}>IGST @ {rate}%</td>
              <td className="num">{formatAmount(tax)}</td>
            </tr>
          ) : (
            <>
              <tr>
                <td colSpan={9}>CGST @ {rate / 2}%</td>
                <td className="num">{formatAmount(half)}</td>
              </tr>
              <tr>
                <td colSpan={9}>SGST @ {rate / 2}%</td>
                <td className="num">{formatAmount(Math.round((tax - half) * 100) / 100)}</td>
              </tr>
            </>
          )}
          <tr style={{ background: "#111", color: "#fff" }}>
            <td colSpan={9} style={{ fontWeight: 900 }}>Grand Total</td>
            <td className="num" style={{ fontWeight: 900 }} data-bill-print="total">₹ {formatAmount(total)}</td>
          </tr>
        </tbody>
      </table>
      <div className="box" style={{ marginTop: 8 }}>
        <span className="caption">Amount in words: </span>
        <b data-bill-print="words">{amountInWords(total)}</b>
      </div>
      {reverseCharge && (
        <div className="box" style={{ marginTop: 8, fontWeight: 700 }} data-bill-print="rcm">
          GST on this service is payable by the recipient under reverse charge: ₹ {formatAmount(recipientTax.tax)} (
          {recipientTax.igst > 0 || header.isInterState === "Y"
            ? `IGST @ ${recipientTax.rate}% ₹ ${formatAmount(recipientTax.igst)}`
            : `CGST @ ${recipientTax.rate / 2}% ₹ ${formatAmount(recipientTax.cgst)} + SGST @ ${recipientTax.rate / 2}% ₹ ${formatAmount(recipientTax.sgst)}`}{" "}
          on ₹ {formatAmount(taxable)}).
        </div>
      )}
      {text(header.otherNote) && <div style={{ marginTop: 6 }}>Note: {text(header.otherNote)}</div>}
      <div style={{ display: "flex", justifyContent: "space-between", marginTop: 12, gap: 16 }}>
        <div className="box" style={{ flex: 1 }}>
          <div className="caption">Bank details</div>
          <div>Bank: {settings.bankName}</div>
          <div>A/c No: {settings.bankAccountNo}</div>
          <div>IFSC: {settings.bankIfsc}</div>
          <div>Branch: {settings.bankBranch}</div>
        </div>
        <div style={{ width: 240, textAlign: "center" }}>
          <div>For {text(company?.companyName)}</div>
          <div style={{ height: 48 }} />
          <div style={{ borderTop: "1px dashed #555" }} className="caption">Authorised Signatory</div>
        </div>
      </div>
    </PrintRoot>
  );
}

/** The tax rows of a bill or credit note: reverse charge, IGST, or CGST and SGST in halves. */
function TaxRows({ header, rate, tax }: { header: DbRecord; rate: number; tax: number }) {
  const half = Math.round((tax / 2) * 100) / 100;
  if (header.isGstRcm === "Y") {
    return (
      <tr>
        <td colSpan={4}>GST (payable by the recipient under reverse charge)</td>
        <td className="num">0.00</td>
      </tr>
    );
  }
  if (header.isInterState === "Y") {
    return (
      <tr>
        <td colSpan={4}>IGST @ {rate}%</td>
        <td className="num">{formatAmount(tax)}</td>
      </tr>
    );
  }
  return (
    <>
      <tr>
        <td colSpan={4}>CGST @ {rate / 2}%</td>
        <td className="num">{formatAmount(half)}</td>
      </tr>
      <tr>
        <td colSpan={4}>SGST @ {rate / 2}%</td>
        <td className="num">{formatAmount(Math.round((tax - half) * 100) / 100)}</td>
      </tr>
    </>
  );
}

/**
 * The printed credit note that undid a bill of a locked period: its own number and date, the
 * bill it is issued against, the party, the bill's LRs and the freight and GST taken back.
 */
export function CreditNotePrint({ bill, creditNote, company }: { bill: StoredBill; creditNote: DbRecord; company: DbRecord | undefined }) {
  const header = bill.header;
  const party = bill.party ?? {};
  const code = partyStateCode(party) || text(creditNote.gstPlaceOfSupply);
  const taxable = Number(creditNote.taxableValue ?? 0);
  const tax = Number(creditNote.taxAmount ?? 0);
  const total = Number(creditNote.grandTotal ?? 0);
  const rate = bill.lineRows[0] ? Number(bill.lineRows[0].taxPercentage ?? 0) : 0;
  return (
    <PrintRoot name="credit-note">
      <div style={{ display: "flex", justifyContent: "space-between", borderBottom: "3px solid #111", paddingBottom: 8 }}>
        <CompanyBlock company={company} />
        <div style={{ textAlign: "right" }}>
          <div style={{ fontSize: 20, fontWeight: 900, textTransform: "uppercase" }}>Credit Note</div>
          <div>SAC {TRANSPORT_SAC} (Goods Transport Agency)</div>
          <div>
            Credit Note No: <b data-credit-note-print="number">{text(creditNote.vchNo)}</b>
          </div>
          <div>Date: <b>{lrDateText(creditNote.longDate as number)}</b></div>
        </div>
      </div>
      <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
        <div className="box" style={{ flex: 2 }}>
          <div className="caption">Issued to</div>
          <div style={{ fontSize: 14, fontWeight: 800 }}>{text(party.ledgerName ?? creditNote.buyerName)}</div>
          <div>{text(creditNote.buyerAddress) || [party.ledgerAddress, party.ledgerCity].map(text).filter(Boolean).join(", ")}</div>
          <div>
            GSTIN: <b>{text(party.ledgerGstIn ?? creditNote.buyerGstn) || "Unregistered"}</b> | Place of Supply: {stateName(code) || text(party.ledgerState)}
            {code && ` (${code})`}
          </div>
        </div>
        <div className="box" style={{ flex: 1 }}>
          <div className="caption">Against tax invoice</div>
          <div>
            Bill No: <b data-credit-note-print="bill">{text(header.vchNo)}</b>
          </div>
          <div>Bill Date: <b>{lrDateText(header.longDate as number)}</b></div>
          <div>Reason: cancellation of the bill</div>
        </div>
      </div>
      <table style={{ marginTop: 8 }}>
        <thead>
          <tr>
            <th>Sl.</th>
            <th>LR No.</th>
            <th>LR Date</th>
            <th>Route</th>
            <th className="num">Amount</th>
          </tr>
        </thead>
        <tbody>
          {bill.lines.map((line, index) => (
            <tr key={`${line.id}-${index}`} data-credit-note-print="line">
              <td>{index + 1}</td>
              <td>{line.lrNo}</td>
              <td>{lrDateText(line.lrDate)}</td>
              <td>{line.routeName}</td>
              <td className="num">{formatAmount(line.amount)}</td>
            </tr>
          ))}
          <tr>
            <td colSpan={4} style={{ fontWeight: 800 }}>Freight taken back (SAC {TRANSPORT_SAC})</td>
            <td className="num" style={{ fontWeight: 800 }}>{formatAmount(taxable)}</td>
          </tr>
          <TaxRows header={creditNote} rate={rate} tax={tax} />
          <tr style={{ background: "#111", color: "#fff" }}>
            <td colSpan={4} style={{ fontWeight: 900 }}>Total credited</td>
            <td className="num" style={{ fontWeight: 900 }} data-credit-note-print="total">₹ {formatAmount(total)}</td>
          </tr>
        </tbody>
      </table>
      <div className="box" style={{ marginTop: 8 }}>
        <span className="caption">Amount in words: </span>
        <b>{amountInWords(total)}</b>
      </div>
      <div style={{ marginTop: 6 }}>{text(creditNote.otherNote)}</div>
      <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 12 }}>
        <div style={{ width: 240, textAlign: "center" }}>
          <div>For {text(company?.companyName)}</div>
          <div style={{ height: 48 }} />
          <div style={{ borderTop: "1px dashed #555" }} className="caption">Authorised Signatory</div>
        </div>
      </div>
    </PrintRoot>
  );
}

export function StatementPrint({ statement, company, fromDate, toDate }: { statement: Statement; company: DbRecord | undefined; fromDate: number; toDate: number }) {
  return (
    <PrintRoot name="statement">
      <div style={{ display: "flex", justifyContent: "space-between", borderBottom: "3px solid #111", paddingBottom: 8 }}>
        <CompanyBlock company={company} />
        <div style={{ textAlign: "right" }}>
          <div style={{ fontSize: 20, fontWeight: 900, textTransform: "uppercase" }}>Statement of Account</div>
          <div style={{ fontSize: 14, fontWeight: 800 }}>{text(statement.ledger.ledgerName)}</div>
          <div>
            {lrDateText(fromDate)} to {lrDateText(toDate)}
          </div>
        </div>
      </div>
      <StatementTable statement={statement} />
    </PrintRoot>
  );
}

/** The statement's table; the page shows it and the print uses it. */
export function StatementTable({ statement }: { statement: Statement }) {
  return (
    <table className="hv-statement" style={{ marginTop: 8 }}>
      <thead>
        <tr>
          <th>Date</th>
          <th>Voucher</th>
          <th>No.</th>
          <th>Particulars / Narration</th>
          <th className="num">Debit</th>
          <th className="num">Credit</th>
          <th className="num">Balance</th>
        </tr>
      </thead>
      <tbody>
        <tr data-statement="opening">
          <td colSpan={6} style={{ fontWeight: 700 }}>Opening Balance</td>
          <td className="num">{balanceText(statement.opening)}</td>
        </tr>
        {statement.lines.map((line) => (
          <tr key={line.id} data-statement="line">
            <td>{lrDateText(line.date)}</td>
            <td>{line.vchType}</td>
            <td>{line.vchNo}</td>
            <td>
              {line.particulars}
              {line.narration && <div style={{ color: "#6b7280" }}>{line.narration}</div>}
            </td>
            <td className="num">{line.debit ? formatAmount(line.debit) : ""}</td>
            <td className="num">{line.credit ? formatAmount(line.credit) : ""}</td>
            <td className="num">{balanceText(line.balance)}</td>
          </tr>
        ))}
        <tr data-statement="closing">
          <td colSpan={4} style={{ fontWeight: 800 }}>Closing Balance</td>
          <td className="num">{formatAmount(statement.debits)}</td>
          <td className="num">{formatAmount(statement.credits)}</td>
          <td className="num" style={{ fontWeight: 800 }}>{balanceText(statement.closing)}</td>
        </tr>
      </tbody>
    </table>
  );
}
