// A trip's or an LR's state as a rounded badge: green once delivered or completed, grey when
// cancelled, blue on the road, amber while planned or booked.
const looks: Record<string, string> = {
  delivered: "border-green-300 bg-green-50 text-green-700",
  completed: "border-green-300 bg-green-50 text-green-700",
  cancelled: "border-gray-300 bg-gray-100 text-gray-500",
  "in transit": "border-blue-300 bg-blue-50 text-blue-700",
};

export function TripStatusBadge({ status }: { status: string }) {
  const look = looks[status.trim().toLowerCase()] ?? "border-amber-300 bg-amber-50 text-amber-700";
  return (
    <span className={`rounded-full border px-2 py-0.5 text-[10px] font-bold whitespace-nowrap uppercase ${look}`} data-status={status}>
      {status}
    </span>
  );
}
