// The route table of the page area and the view that shows the page of the current path.
import type { ComponentType } from "react";
import { useLocation } from "react-router";
import { SignInGate } from "../screens/account/SignInGate";
import { SignOutPage } from "../screens/account/SignOutPage";
import { SetupPage } from "../screens/account/SetupPage";
import { UsersPage } from "../screens/users/UsersPage";
import { Dashboard } from "./dashboard/Dashboard";
import { LedgerForm } from "../screens/ledger/LedgerForm";
import { LedgerList } from "../screens/ledger/LedgerList";
import { WaitingChanges } from "../screens/sync/WaitingChanges";
import { WAITING_CHANGES_PATH } from "./paths";
import { matchRoute, type RouteDefinition } from "./routeMatch";
import { RouteParamsContext } from "./routeParams";
import { StartupPage } from "./StartupPage";
import { ConsignmentReport } from "../screens/report/ConsignmentReport";
import { ShipmentEntry } from "../screens/shipment/ShipmentEntry";
import { VehicleForm } from "../screens/vehicle/VehicleForm";
import { VehicleList } from "../screens/vehicle/VehicleList";
import { DriverForm } from "../screens/driver/DriverForm";
import { DriverList } from "../screens/driver/DriverList";
import { RouteForm } from "../screens/route/RouteForm";
import { RouteList } from "../screens/route/RouteList";
import { TripForm } from "../screens/trip/TripForm";
import { TripList } from "../screens/trip/TripList";
import { FreightBillList } from "../screens/books/FreightBillList";
import { FreightBillForm } from "../screens/books/FreightBillForm";
import { ReceiptForm, ReceiptList } from "../screens/books/Receipts";
import { PaymentForm, PaymentList } from "../screens/books/Payments";
import { PartyStatement } from "../screens/books/PartyStatement";
import { Outstanding } from "../screens/books/Outstanding";
import { BookSettingsPage } from "../screens/books/BookSettingsPage";

export type AppRoute = RouteDefinition & { page: ComponentType };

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

/** The page of the current path; nothing when no route matches it. */
export function PageArea() {
  const { pathname } = useLocation();
  const match = matchRoute(appRoutes, pathname);
  if (!match) return null;
  const Page = match.route.page;
  return (
    <RouteParamsContext value={match.params}>
      <Page />
    </RouteParamsContext>
  );
}
