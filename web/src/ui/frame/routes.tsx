// The route table of the page area and the view that shows the page of the current path.
import { Suspense, type ComponentType } from "react";
import { useLocation } from "react-router";
import { WAITING_CHANGES_PATH } from "./paths";
import { matchRoute, type RouteDefinition } from "./routeMatch";
import { RouteParamsContext } from "./routeParams";
import { StartupPage } from "./StartupPage";
import { lazyPage, type LazyPage } from "./lazyPage";
import { HomePage as Dashboard } from "./homePage";

// Every page but the waiting page comes with a script of its own (see lazyPage.ts).
const SignInGate = lazyPage(() => import("../screens/account/SignInGate"), (module) => module.SignInGate);
const SignOutPage = lazyPage(() => import("../screens/account/SignOutPage"), (module) => module.SignOutPage);
const SetupPage = lazyPage(() => import("../screens/account/SetupPage"), (module) => module.SetupPage);
const UsersPage = lazyPage(() => import("../screens/users/UsersPage"), (module) => module.UsersPage);
const LedgerForm = lazyPage(() => import("../screens/ledger/LedgerForm"), (module) => module.LedgerForm);
const LedgerList = lazyPage(() => import("../screens/ledger/LedgerList"), (module) => module.LedgerList);
const WaitingChanges = lazyPage(() => import("../screens/sync/WaitingChanges"), (module) => module.WaitingChanges);
const ConsignmentReport = lazyPage(() => import("../screens/report/ConsignmentReport"), (module) => module.ConsignmentReport);
const ShipmentEntry = lazyPage(() => import("../screens/shipment/ShipmentEntry"), (module) => module.ShipmentEntry);
const VehicleForm = lazyPage(() => import("../screens/vehicle/VehicleForm"), (module) => module.VehicleForm);
const VehicleList = lazyPage(() => import("../screens/vehicle/VehicleList"), (module) => module.VehicleList);
const DriverForm = lazyPage(() => import("../screens/driver/DriverForm"), (module) => module.DriverForm);
const DriverList = lazyPage(() => import("../screens/driver/DriverList"), (module) => module.DriverList);
const RouteForm = lazyPage(() => import("../screens/route/RouteForm"), (module) => module.RouteForm);
const RouteList = lazyPage(() => import("../screens/route/RouteList"), (module) => module.RouteList);
const TripForm = lazyPage(() => import("../screens/trip/TripForm"), (module) => module.TripForm);
const TripList = lazyPage(() => import("../screens/trip/TripList"), (module) => module.TripList);
const FreightBillList = lazyPage(() => import("../screens/books/FreightBillList"), (module) => module.FreightBillList);
const FreightBillForm = lazyPage(() => import("../screens/books/FreightBillForm"), (module) => module.FreightBillForm);
const ReceiptForm = lazyPage(() => import("../screens/books/Receipts"), (module) => module.ReceiptForm);
const ReceiptList = lazyPage(() => import("../screens/books/Receipts"), (module) => module.ReceiptList);
const PaymentForm = lazyPage(() => import("../screens/books/Payments"), (module) => module.PaymentForm);
const PaymentList = lazyPage(() => import("../screens/books/Payments"), (module) => module.PaymentList);
const PartyStatement = lazyPage(() => import("../screens/books/PartyStatement"), (module) => module.PartyStatement);
const Outstanding = lazyPage(() => import("../screens/books/Outstanding"), (module) => module.Outstanding);
const BookSettingsPage = lazyPage(() => import("../screens/books/BookSettingsPage"), (module) => module.BookSettingsPage);

export type AppRoute = RouteDefinition & { page: ComponentType | LazyPage };

// The "0" routes give their page the id "0": a new record.
export const appRoutes: readonly AppRoute[] = [
  { path: "/", page: StartupPage },
  { path: "/app/0/home", page: Dashboard },
  { path: "/dboard/0/home", page: Dashboard },
  { path: "/usr/sign/in", page: SignInGate },
  { path: "/usr/sign/out", page: SignOutPage },
  { path: "/usr/setup", page: SetupPage },
  { path: "/usr/users", page: UsersPage },
  { path: "/ledger/0/list", page: LedgerList },
  { path: "/ledger/:id/save", page: LedgerForm },
  { path: "/logistic/0/home", page: ConsignmentReport },
  { path: "/logistic/vehicle/list", page: VehicleList },
  { path: "/logistic/vehicle/:id/save", page: VehicleForm },
  { path: "/logistic/vehicle/0/save", page: VehicleForm, params: { id: "0" } },
  { path: "/logistic/driver/list", page: DriverList },
  { path: "/logistic/driver/:id/save", page: DriverForm },
  { path: "/logistic/driver/0/save", page: DriverForm, params: { id: "0" } },
  { path: "/logistic/route/list", page: RouteList },
  { path: "/logistic/route/:id/save", page: RouteForm },
  { path: "/logistic/route/0/save", page: RouteForm, params: { id: "0" } },
  { path: "/logistic/trip/list", page: TripList },
  { path: "/logistic/trip/:id/save", page: TripForm },
  { path: "/logistic/trip/0/save", page: TripForm, params: { id: "0" } },
  { path: "/logistic/:id/save", page: ShipmentEntry },
  { path: "/logistic/0/save", page: ShipmentEntry, params: { id: "0" } },
  { path: "/books/bill/list", page: FreightBillList },
  { path: "/books/bill/:id/save", page: FreightBillForm },
  { path: "/books/bill/0/save", page: FreightBillForm, params: { id: "0" } },
  { path: "/books/receipt/list", page: ReceiptList },
  { path: "/books/receipt/:id/save", page: ReceiptForm },
  { path: "/books/receipt/0/save", page: ReceiptForm, params: { id: "0" } },
  { path: "/books/payment/list", page: PaymentList },
  { path: "/books/payment/:id/save", page: PaymentForm },
  { path: "/books/payment/0/save", page: PaymentForm, params: { id: "0" } },
  { path: "/books/statement/:id", page: PartyStatement },
  { path: "/books/statement/0", page: PartyStatement, params: { id: "0" } },
  { path: "/books/outstanding", page: Outstanding },
  { path: "/books/settings", page: BookSettingsPage },
  { path: WAITING_CHANGES_PATH, page: WaitingChanges },
];

/** Loads the script of every page (tests draw pages in the same pass as the route changes). */
export async function loadAllPages(): Promise<void> {
  await Promise.all(appRoutes.map(({ page }) => ("load" in page ? page.load() : undefined)));
}

/** While a page's script loads, the page area shows a small spinner (no text). */
function PageLoading() {
  return (
    <div className="flex h-full items-center justify-center" data-frame="page-loading" aria-busy="true">
      <div className="size-6 animate-spin rounded-full border-2 border-blue-600 border-t-transparent" aria-hidden="true" />
    </div>
  );
}

/** The page of the current path; nothing when no route matches it. */
export function PageArea() {
  const { pathname } = useLocation();
  const match = matchRoute(appRoutes, pathname);
  if (!match) return null;
  const Page = match.route.page;
  return (
    <RouteParamsContext value={match.params}>
      <Suspense fallback={<PageLoading />}>
        <Page />
      </Suspense>
    </RouteParamsContext>
  );
}
