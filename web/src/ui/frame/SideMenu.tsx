// The side menu: a backdrop over the whole window and a panel that slides in from the left,
// with the links of the application in four groups. Drawn only while a user is signed in.
// While closed, the panel is inert, so Tab does not wander into links that cannot be seen.
import { useEffect } from "react";
import { Link, useLocation } from "react-router";
import { isActivePath } from "./activeLink";
import { CloseIcon } from "./icons";
import { useAppStore } from "./store";
import { isOwnerRecord } from "../../account/people";

export const menuGroups: ReadonlyArray<{ heading: string; links: ReadonlyArray<{ label: string; path: string }> }> = [
  {
    heading: "Main",
    links: [
      { label: "Home", path: "/app/0/home" },
      { label: "Dashboard", path: "/dboard/0/home" },
      { label: "Ledgers", path: "/ledger/0/list" },
    ],
  },
  {
    heading: "Logistics",
    links: [
      { label: "Consignment Report", path: "/logistic/0/home" },
      { label: "Shipment Entry", path: "/logistic/0/save" },
      { label: "Vehicle Fleet", path: "/logistic/vehicle/list" },
      { label: "Drivers", path: "/logistic/driver/list" },
      { label: "Routes", path: "/logistic/route/list" },
      { label: "Trips", path: "/logistic/trip/list" },
    ],
  },
  {
    heading: "Books",
    links: [
      { label: "Freight Bills", path: "/books/bill/list" },
      { label: "Receipts", path: "/books/receipt/list" },
      { label: "Payments", path: "/books/payment/list" },
      { label: "Party Statement", path: "/books/statement/0" },
      { label: "Outstanding", path: "/books/outstanding" },
    ],
  },
  {
    heading: "Account",
    links: [{ label: "Sign In", path: "/usr/sign/in" }],
  },
];

/** The owner's menu: "Users" joins the account group, for the owner of the company only. */
export const USERS_PATH = "/usr/users";
export const ownerMenuGroups: typeof menuGroups = menuGroups.map((group) =>
  group.heading === "Account" ? { ...group, links: [{ label: "Users", path: USERS_PATH }, ...group.links] } : group,
);

export function SideMenu() {
  const user = useAppStore((state) => state.softuser.user);
  const open = useAppStore((state) => state.ui.sidebarOpen);
  const closeSidebar = useAppStore((state) => state.ui.closeSidebar);
  const { pathname } = useLocation();

  // Escape closes an open menu, as it would any overlay.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeSidebar();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, closeSidebar]);

  if (!user) return null;

  return (
    <>
      <div
        className={`fixed inset-0 z-40 bg-black/20 backdrop-blur-[2px] transition-opacity duration-300 ${
          open ? "opacity-100" : "pointer-events-none opacity-0"
        }`}
        data-frame="menu-backdrop"
        aria-hidden="true"
        onClick={closeSidebar}
      />
      <aside
        className={`fixed top-0 left-0 z-50 flex h-full w-64 flex-col bg-white shadow-2xl transition-transform duration-300 ease-in-out ${
          open ? "translate-x-0" : "-translate-x-full"
        }`}
        data-frame="side-menu"
        data-open={open}
        aria-label="Main menu"
        aria-hidden={!open}
        inert={!open}
      >
        <div className="flex h-14 shrink-0 items-center justify-between border-b border-gray-200 px-4">
          <span className="text-xl font-bold text-gray-900">Haulvane</span>
          <button
            type="button"
            className="rounded p-1 text-gray-500 outline-none hover:bg-gray-100 focus-visible:ring-1 focus-visible:ring-gray-400 sm:hidden"
            aria-label="Close menu"
            title="Close menu"
            data-frame="menu-close"
            onClick={closeSidebar}
          >
            <CloseIcon size={20} />
          </button>
        </div>
        <nav className="flex-1 overflow-y-auto p-4">
          {(isOwnerRecord(user) ? ownerMenuGroups : menuGroups).map((group) => (
            <div key={group.heading} className="mb-6">
              <h4 className="mb-2 px-3 text-xs font-bold tracking-wider text-gray-400 uppercase">{group.heading}</h4>
              <ul className="flex flex-col gap-1">
                {group.links.map((link) => {
                  const active = isActivePath(pathname, link.path);
                  return (
                    <li key={link.path}>
                      <Link
                        to={link.path}
                        onClick={closeSidebar}
                        aria-current={active ? "page" : undefined}
                        data-active={active || undefined}
                        className={`block w-full rounded-md px-3 py-2 text-sm font-medium outline-none focus-visible:ring-1 focus-visible:ring-blue-400 ${
                          active ? "bg-blue-50 text-blue-600" : "text-gray-700 hover:bg-gray-100"
                        }`}
                      >
                        {link.label}
                      </Link>
                    </li>
                  );
                })}
              </ul>
            </div>
          ))}
        </nav>
      </aside>
    </>
  );
}
