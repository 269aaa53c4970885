// The reporting views of the company database: stock lists, voucher registers, GST and HSN
// summaries and ledger statements. Each entry is the view's name and its CREATE VIEW
// statement. The upkeep drops every view and creates it again at each start, so a view always
// follows the definition here; SQLite checks the names a view uses only when it is queried.

/** "A.x", "A.y", ... for the blank-separated column names of one table alias. */
function of(alias: string, names: string): string[] {
  return names
    .trim()
    .split(/\s+/)
    .map((name) => `${alias}.${name}`);
}

/** A result column under a name of its own. */
function as(source: string, name: string): string {
  return `${source} AS ${name}`;
}

type ViewQuery = {
  select: readonly string[];
  from: string;
  where?: string;
  groupBy?: readonly string[];
};

function createView(name: string, query: ViewQuery): string {
  let text = `CREATE VIEW ${name} AS SELECT ${query.select.join(", ")} FROM ${query.from}`;
  if (query.where) text += ` WHERE ${query.where}`;
  if (query.groupBy) text += ` GROUP BY ${query.groupBy.join(", ")}`;
  return text;
}

// --- Item categories and stock ---

const viewInvCategory = createView("VIEW_INV_CATEGORY", {
  select: [
    ...of("IC2", "id"),
    as("IC2.pId", "groupId"),
    as("IC1.categoryName", "groupName"),
    ...of("IC2", "categoryName maintainStock supplyType isActive"),
  ],
  from: "INVENTORY_CATEGORY AS IC2 INNER JOIN INVENTORY_CATEGORY AS IC1 ON IC2.pId = IC1.id",
  where: "IC2.isActive = 'Y'",
});

// The item groups are the categories directly under category 1.
const viewItemGroup = createView("VIEW_ITEM_GROUP", {
  select: [
    ...of("IC", "id pId"),
    as("IC.categoryName", "groupName"),
    ...of("IC", "supplyType maintainStock"),
    as("IC1.categoryName", "primaryName"),
  ],
  from: "INVENTORY_CATEGORY AS IC INNER JOIN INVENTORY_CATEGORY AS IC1 ON IC.pId = IC1.id",
  where: "IC.pId = 1 AND IC.isActive = 'Y'",
  groupBy: of("IC", "pId id categoryName supplyType maintainStock").concat("IC1.categoryName"),
});

// One row per item with stock rows; the stock rows are summed whatever their own flag.
const viewInventoryMinList = createView("VIEW_INVENTORY_MIN_LIST", {
  select: [
    as("SUM(STK.closingStock)", "closingStock"),
    as("STK.invId", "id"),
    ...of("STK", "invId"),
    ...of(
      "IM",
      `itemCode itemName pkgingUnit categoryId categoryName groupId groupName hsnCode unit
       altUnit unitConversion unitDecimalScale rolQnty rolDays rolMaxQnty maintainStock
       supplyType rackNo shelfNo bkAuthor bkCurrency bkLangId bkLangName bkPubName bkYear
       bkEdition bkPubId brandId brandName`,
    ),
  ],
  from: "INVENTORY_STOCKS AS STK INNER JOIN INVENTORY_MASTER AS IM ON IM.id = STK.invId",
  where: "IM.isActive = 'Y'",
  groupBy: [
    "STK.invId",
    ...of(
      "IM",
      `itemCode itemName pkgingUnit categoryId unit altUnit unitConversion unitDecimalScale
       rolQnty rolDays rolMaxQnty maintainStock supplyType rackNo shelfNo bkAuthor bkCurrency
       bkLangId bkLangName bkPubId bkPubName bkYear bkEdition brandId brandName`,
    ),
  ],
});

const viewInventory = createView("VIEW_INVENTORY", {
  select: [
    ...of("STK", "id pricingId godownId godownName supplierId supplierName openingStock closingStock"),
    ...of(
      "IP",
      `invId batchNo expDate colorName sizeName pBarcode taxClass taxType taxPercentage
       cessPercentage isGstRcm isGstOnPrice mrp ptrP ptrA costInclTax costExclTax priceInclTax
       priceExclTax defaultPurchaseDisc defaultSaleDisc minMarginP applyFrom priceInclTax1
       priceInclTax2 priceInclTax3 priceInclTax4 priceInclTax5 priceInclTax6 priceInclTax7
       priceInclTax8 priceInclTax9 priceInclTax10 priceExclTax1 priceExclTax2 priceExclTax3
       priceExclTax4 priceExclTax5 priceExclTax6 priceExclTax7 priceExclTax8 priceExclTax9
       priceExclTax10 mrpUnit salesUnit purchaseUnit`,
    ),
    ...of(
      "IM",
      `itemCode itemName partNo groupId groupName categoryId categoryName ledgerId hsnCode
       rackNo shelfNo description supplyType billSundryIsIncome maintainStock maintainBatch
       enableTax invStatus mnfCompanyId mnfCompanyName brandId brandName medxSaltId
       medxSaltName medxIsProhibited medxIsNarcotic medxScheduleH medxScheduleH1 bkLangId
       bkLangName bkPubId bkPubName bkAuthor bkEdition bkYear bkCurrency bkCurrencyValue unit
       altUnit unitConversion unitDecimalScale pkgingUnit rolQnty rolDays rolMaxQnty updateOn
       isActive`,
    ),
  ],
  from:
    "INVENTORY_STOCKS AS STK INNER JOIN INVENTORY_MASTER AS IM ON IM.id = STK.invId " +
    "INNER JOIN INVENTORY_PRICING AS IP ON IP.id = STK.pricingId",
  where: "IM.isActive = 'Y' AND IP.isActive = 'Y' AND STK.isActive = 'Y'",
});

const viewInventoryPricing = createView("VIEW_INVENTORY_PRICING", {
  select: [
    ...of(
      "IP",
      `id invId batchNo expDate colorName sizeName pBarcode taxClass taxType taxPercentage
       cessPercentage isGstRcm isGstOnPrice mrp ptrP ptrA costInclTax costExclTax priceInclTax
       priceExclTax lastPurchasePrice avgPurchasePrice lastSalePrice defaultPurchaseDisc
       defaultSaleDisc maxSaleDisc minMarginP priceInclTax1 priceInclTax2 priceInclTax3
       priceInclTax4 priceInclTax5 priceInclTax6 priceInclTax7 priceInclTax8 priceInclTax9
       priceInclTax10 priceExclTax1 priceExclTax2 priceExclTax3 priceExclTax4 priceExclTax5
       priceExclTax6 priceExclTax7 priceExclTax8 priceExclTax9 priceExclTax10 mrpUnit salesUnit
       purchaseUnit currency applyFrom`,
    ),
    ...of(
      "IM",
      `itemCode itemName partNo groupId groupName categoryId categoryName hsnCode supplyType
       billSundryIsIncome maintainStock maintainBatch enableTax invStatus mnfCompanyId
       mnfCompanyName brandId brandName unit altUnit unitConversion unitDecimalScale isActive`,
    ),
  ],
  from: "INVENTORY_PRICING AS IP INNER JOIN INVENTORY_MASTER AS IM ON IM.id = IP.invId",
  where: "IM.isActive = 'Y' AND IP.isActive = 'Y'",
});

// A stock row carries its own copies of the item and price data, so point-of-sale lookups
// read the stock row alone.
const viewInventoryPos = createView("VIEW_INVENTORY_POS", {
  select: [
    ...of(
      "STK",
      `id pricingId godownId closingStock invId batchNo expDate colorName sizeName taxClass
       taxType taxPercentage cessPercentage isGstRcm isGstOnPrice mrp ptrP ptrA pBarcode
       costInclTax costExclTax priceInclTax priceExclTax defaultPurchaseDisc defaultSaleDisc
       minMarginP currency applyFrom priceInclTax1 priceInclTax2 priceInclTax3 priceInclTax4
       priceInclTax5 priceInclTax6 priceInclTax7 priceInclTax8 priceInclTax9 priceInclTax10
       priceExclTax1 priceExclTax2 priceExclTax3 priceExclTax4 priceExclTax5 priceExclTax6
       priceExclTax7 priceExclTax8 priceExclTax9 priceExclTax10 itemCode itemName groupId
       categoryId ledgerId hsnCode rackNo shelfNo description supplyType billSundryIsIncome
       maintainStock maintainBatch enableTax invStatus hasColor hasSize mnfCompanyId
       mnfCompanyName bkCurrency bkCurrencyValue unit altUnit pkgingUnit unitConversion
       unitDecimalScale mrpUnit purchaseUnit salesUnit rolQnty isActive`,
    ),
  ],
  from: "INVENTORY_STOCKS AS STK",
  where: "STK.isActive = 'Y'",
});

const viewInventoryPos2 = createView("VIEW_INVENTORY_POS2", {
  select: ["STK.*"],
  from: "INVENTORY_STOCKS AS STK",
  where: "STK.isActive = 'Y'",
});

// --- Inventory vouchers ---

// `packing` is the item's packaging unit: the name report queries use for it, beside the
// line's own `pkgingUnit`.
const viewInvVoucher = createView("VIEW_INV_VOUCHER", {
  select: [
    "VCH.*",
    ...of("MSTR", "vchGroup vchType vchNo longDate ledgerId"),
    ...of("LM", "ledgerName"),
    ...of("MSTR", "inventoryIO taxIO isInterState"),
    ...of("GOD", "godownName"),
    ...of("INV", "itemCode itemName hsnCode groupId groupName categoryId categoryName brandId brandName"),
    as("INV.pkgingUnit", "packing"),
    as("INV.supplyType", "ItemSupplyType"),
    ...of(
      "INV",
      `medxScheduleH medxScheduleH1 medxIsProhibited medxIsNarcotic bkPubId bkPubName bkAuthor
       bkCurrency bkLangId bkLangName bkYear bkEdition`,
    ),
    ...of("STK", "supplierId supplierName"),
    as("INV.unit", "itemUnit"),
    as("INV.altUnit", "itemAltUnit"),
    ...of("INV", "unitConversion unitDecimalScale"),
  ],
  from:
    "INV_VOUCHER_ITEM AS VCH INNER JOIN INVENTORY_MASTER AS INV ON INV.id = VCH.itemId " +
    "INNER JOIN INVENTORY_STOCKS AS STK ON STK.id = VCH.stockId " +
    "INNER JOIN INVENTORY_GODOWN AS GOD ON GOD.id = VCH.godownId " +
    "INNER JOIN INV_VOUCHER_MASTER AS MSTR ON MSTR.id = VCH.masterId " +
    "INNER JOIN APP_LEDGER_MASTER AS LM ON LM.id = MSTR.ledgerId",
  where: "MSTR.isActive = 'Y' AND VCH.isActive = 'Y'",
});

// Read from the lines alone: a line whose header is missing still counts here.
const viewInvVoucherTax = createView("VIEW_INV_VOUCHER_TAX", {
  select: [
    ...of("VCH", "masterId taxClass taxType taxPercentage cessPercentage"),
    as("SUM(VCH.itemTotalExclTax)", "totalAmount"),
    as("0", "cashDiscPercentage"),
    as("0", "discount"),
    as("SUM(VCH.itemTotalExclTax)", "taxable"),
    as("SUM(VCH.itemTotalExclTax * VCH.taxPercentage * 0.01)", "igstTotal"),
    as("SUM(VCH.itemTotalExclTax * VCH.cessPercentage * 0.01)", "cessTotal"),
  ],
  from: "INV_VOUCHER_ITEM AS VCH",
  where: "VCH.isActive = 'Y'",
  groupBy: of("VCH", "masterId taxClass taxType taxPercentage cessPercentage"),
});

const viewInvVoucherGst = createView("VIEW_INV_VOUCHER_GST", {
  select: [
    ...of("VCH", "masterId taxClass"),
    ...of(
      "LZ",
      `ledgerName ledgerStateCode ledgerState ledgerGstIn ledgerPAN ledgerSaleTaxNo
       ledgerGstInRegType`,
    ),
    ...of("VCH", "taxType taxPercentage cessPercentage"),
    as("VCH.totalAmountExclTax", "taxable"),
    as("VCH.totalTaxAmount", "igstTotal"),
    as("VCH.totalCessAmount", "cessTotal"),
    ...of("VCH", "isGstRcm"),
    ...of("MSTR", "vchGroup vchType vchNo ledgerId longDate grandTotal"),
    as("0", "vatTotal"),
  ],
  from:
    "INV_VOUCHER_ITEM AS VCH INNER JOIN INV_VOUCHER_MASTER AS MSTR ON MSTR.id = VCH.masterId " +
    "INNER JOIN APP_LEDGER_MASTER AS LZ ON LZ.id = MSTR.ledgerId",
  where: "VCH.isActive = 'Y'",
});

// A line whose item has no HSN row is still listed, with the description NULL.
const viewInvVoucherHsn = createView("VIEW_INV_VOUCHER_HSN", {
  select: [
    ...of("VCH", "masterId taxClass"),
    ...of("INV", "hsnCode"),
    ...of("HSN", "hsnDescription"),
    ...of("VCH", "qntyBilled unit gstUqc"),
    ...of("LZ", "ledgerName ledgerStateCode ledgerState ledgerGstIn ledgerGstInRegType"),
    ...of("VCH", "taxType taxPercentage cessPercentage"),
    as("VCH.totalAmountExclTax", "taxable"),
    as("VCH.totalTaxAmount", "igstTotal"),
    as("VCH.totalCessAmount", "cessTotal"),
    ...of("VCH", "isGstRcm"),
    ...of("MSTR", "vchGroup vchType vchNo ledgerId longDate grandTotal"),
    as("0", "vatTotal"),
  ],
  from:
    "INV_VOUCHER_ITEM AS VCH INNER JOIN INV_VOUCHER_MASTER AS MSTR ON MSTR.id = VCH.masterId " +
    "INNER JOIN APP_LEDGER_MASTER AS LZ ON LZ.id = MSTR.ledgerId " +
    "INNER JOIN INVENTORY_MASTER AS INV ON INV.id = VCH.itemId " +
    "LEFT JOIN INVENTORY_HSN_MASTER AS HSN ON HSN.hsnNo = INV.hsnCode",
  where: "VCH.isActive = 'Y'",
});

// Built on VIEW_INV_VOUCHER, which has already filtered. Its `igstTotal` is the lines' amount
// before tax, unlike the two views above, where it is the lines' tax amount.
const viewInvVoucherHsnSummary = createView("VIEW_INV_VOUCHER_HSN_SUMMARY", {
  select: [
    ...of("VCH", "masterId hsnCode unit"),
    ...of("HSN", "hsnDescription"),
    ...of("VCH", "taxPercentage cessPercentage longDate isInterState"),
    as("SUM(VCH.qntyBilled)", "qntyBilled"),
    as("SUM(VCH.totalAmountExclTax)", "igstTotal"),
    as("SUM(VCH.totalCessAmount)", "cessTotal"),
    as("SUM(VCH.totalTax)", "taxTotal"),
  ],
  from: "VIEW_INV_VOUCHER AS VCH LEFT JOIN INVENTORY_HSN_MASTER AS HSN ON HSN.hsnNo = VCH.hsnCode",
  groupBy: [
    ...of("VCH", "masterId hsnCode unit"),
    "HSN.hsnDescription",
    ...of("VCH", "taxPercentage cessPercentage longDate isInterState"),
  ],
});

// Registers of voucher headers with the party ledger, one per voucher group (13 and 14 are
// both stock journals).
function voucherRegister(name: string, groups: readonly number[]): string {
  const groupCondition =
    groups.length === 0 ? "" : ` AND (${groups.map((group) => `IVM.vchGroup = ${group}`).join(" OR ")})`;
  return createView(name, {
    select: ["IVM.*", ...of("LM", "ledgerAlias ledgerName")],
    from: "INV_VOUCHER_MASTER AS IVM INNER JOIN APP_LEDGER_MASTER AS LM ON LM.id = IVM.ledgerId",
    where: `IVM.isActive = 'Y'${groupCondition}`,
  });
}

// --- Accounting vouchers and ledger entries ---

// Registers of accounting vouchers with the debited and credited ledgers, one per voucher type.
function accountingRegister(name: string, vchType: number | undefined): string {
  return createView(name, {
    select: [
      "VCH.*",
      as("LM.ledgerName", "drLedgerName"),
      as("LM.groupId", "drLedgerGroup"),
      as("LM2.ledgerName", "crLedgerName"),
      as("LM2.groupId", "crLedgerGroup"),
    ],
    from:
      "APP_AC_VOUCHER AS VCH INNER JOIN APP_LEDGER_MASTER AS LM ON VCH.drLedgerId = LM.id " +
      "INNER JOIN APP_LEDGER_MASTER AS LM2 ON VCH.crLedgerId = LM2.id",
    where: vchType === undefined ? "VCH.isActive = 'Y'" : `VCH.vchType = ${vchType} AND VCH.isActive = 'Y'`,
  });
}

// Each entry's `balance` is its own debit minus credit, not a running total. The second
// `ledgerId` (the ledger's group number) and `parentId` (of the LM2 row) come out of SQLite as
// ledgerId:1 and parentId:1. LM2 is joined on the ledger's group number, so an entry is
// listed only when a ledger row carries that number as its id.
const viewLedgerAccount = createView("VIEW_LEDGER_ACCOUNT", {
  select: [
    ...of("LA", "id slNo longDate particulars note vchType vchGroup vchNo ledgerId credit debit crdr"),
    as("LA.debit - LA.credit", "balance"),
    ...of("LA", "refType refDueDate refPaidTotal refBalanceTotal refAdjustmentTotal refOnAccountTotal"),
    ...of("LM", "ledgerName ledgerAlias parentId"),
    as("LM.groupId", "ledgerId"),
    as("LM.isActive", "activeLedger"),
    ...of("LM2", "groupName parentId nature"),
    ...of("LA", "createOn createBy modifyOn modifyBy isActive"),
  ],
  from:
    "APP_LEDGER_ACCOUNT AS LA INNER JOIN APP_LEDGER_MASTER AS LM ON LM.id = LA.ledgerId " +
    "INNER JOIN APP_LEDGER_MASTER AS LM2 ON LM2.id = LM.groupId",
  where: "LM.isActive = 'Y' AND LA.isActive = 'Y'",
});

/** The 37 views in creation order (also the order in which they are dropped). */
export const ViewNames = {
  VIEW_INV_CATEGORY: viewInvCategory,
  VIEW_ITEM_GROUP: viewItemGroup,
  VIEW_INVENTORY_MIN_LIST: viewInventoryMinList,
  VIEW_INVENTORY: viewInventory,
  VIEW_INVENTORY_PRICING: viewInventoryPricing,
  VIEW_INVENTORY_POS: viewInventoryPos,
  VIEW_INVENTORY_POS2: viewInventoryPos2,
  VIEW_INV_VOUCHER: viewInvVoucher,
  VIEW_INV_VOUCHER_TAX: viewInvVoucherTax,
  VIEW_INV_VOUCHER_GST: viewInvVoucherGst,
  VIEW_INV_VOUCHER_HSN: viewInvVoucherHsn,
  VIEW_INV_VOUCHER_HSN_SUMMARY: viewInvVoucherHsnSummary,
  VIEW_INV_VOUCHER_MASTER: voucherRegister("VIEW_INV_VOUCHER_MASTER", []),
  VIEW_SALE_MASTER: voucherRegister("VIEW_SALE_MASTER", [1]),
  VIEW_PURCHASE_MASTER: voucherRegister("VIEW_PURCHASE_MASTER", [3]),
  VIEW_SALE_RETURN_MASTER: voucherRegister("VIEW_SALE_RETURN_MASTER", [2]),
  VIEW_PURCHASE_RETURN_MASTER: voucherRegister("VIEW_PURCHASE_RETURN_MASTER", [5]),
  VIEW_CHALLAN: voucherRegister("VIEW_CHALLAN", [7]),
  VIEW_PURCHASE_ESTIMATE: voucherRegister("VIEW_PURCHASE_ESTIMATE", [6]),
  VIEW_GRN_MASTER: voucherRegister("VIEW_GRN_MASTER", [4]),
  VIEW_SALE_ORDER: voucherRegister("VIEW_SALE_ORDER", [9]),
  VIEW_PURCHASE_ORDER: voucherRegister("VIEW_PURCHASE_ORDER", [10]),
  VIEW_STOCK_JOURNAL: voucherRegister("VIEW_STOCK_JOURNAL", [13, 14]),
  VIEW_PROFORMA: voucherRegister("VIEW_PROFORMA", [8]),
  VIEW_QUOTATION: voucherRegister("VIEW_QUOTATION", [25]),
  VIEW_DR_NOTE: voucherRegister("VIEW_DR_NOTE", [28]),
  VIEW_CR_NOTE: voucherRegister("VIEW_CR_NOTE", [29]),
  VIEW_JOB_ORDER: voucherRegister("VIEW_JOB_ORDER", [30]),
  VIEW_AC_VOUCHER: accountingRegister("VIEW_AC_VOUCHER", undefined),
  VIEW_PAYMENT: accountingRegister("VIEW_PAYMENT", 122),
  VIEW_RECEIPT: accountingRegister("VIEW_RECEIPT", 123),
  VIEW_JOURNAL: accountingRegister("VIEW_JOURNAL", 124),
  VIEW_CREDIT_NOTE: accountingRegister("VIEW_CREDIT_NOTE", 125),
  VIEW_DEBIT_NOTE: accountingRegister("VIEW_DEBIT_NOTE", 126),
  VIEW_CONTRA: accountingRegister("VIEW_CONTRA", 127),
  VIEW_VCH_RECEIPT: accountingRegister("VIEW_VCH_RECEIPT", 131),
  VIEW_LEDGER_ACCOUNT: viewLedgerAccount,
} as const satisfies { readonly [view: string]: string };

export type ViewName = keyof typeof ViewNames;
