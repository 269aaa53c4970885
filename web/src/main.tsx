// Document start: the store is created when its module loads (reading the signed-in user
// from local storage); then the router and the frame are drawn into #root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import "./index.css";
import { AppLayout } from "./ui/frame/AppLayout";
import "./ui/frame/store";

const root = document.getElementById("root");
if (!root) throw new Error("the document has no #root element");

createRoot(root).render(
  <StrictMode>
    <BrowserRouter>
      <AppLayout />
    </BrowserRouter>
  </StrictMode>,
);
