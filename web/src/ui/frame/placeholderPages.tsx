// Stand-ins for the pages that are not built yet: each draws an empty element named for the
// page, with the record id its route gave it, so the page area shows what its path chose.
import type { ComponentType } from "react";
import { useRouteParams } from "./routeParams";

function placeholderPage(name: string): ComponentType {
  const Page = () => <div data-page={name} data-id={useRouteParams().id} />;
  Page.displayName = name;
  return Page;
}

export const Dashboard = placeholderPage("Dashboard");
export const SignInGate = placeholderPage("SignInGate");
export const SignOutPage = placeholderPage("SignOutPage");
export const LedgerList = placeholderPage("LedgerList");
export const LedgerForm = placeholderPage("LedgerForm");
export const ConsignmentReport = placeholderPage("ConsignmentReport");
export const VehicleList = placeholderPage("VehicleList");
export const VehicleForm = placeholderPage("VehicleForm");
export const ShipmentEntry = placeholderPage("ShipmentEntry");
