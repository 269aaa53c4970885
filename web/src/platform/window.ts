// Operations on the document's own window, carried out by the host on its window thread.
// Each resolves once the window has carried it out.
import { invokeHost } from "./host";

export const centerWindow = () => invokeHost<null>("window.center");
export const maximizeWindow = () => invokeHost<null>("window.maximize");
export const unmaximizeWindow = () => invokeHost<null>("window.unmaximize");
export const minimizeWindow = () => invokeHost<null>("window.minimize");
export const closeWindow = () => invokeHost<null>("window.close");
export const isWindowMaximized = () => invokeHost<boolean>("window.isMaximized");
export const startWindowDrag = () => invokeHost<null>("window.startDragging");
export const toggleWindowMaximize = () => invokeHost<null>("window.toggleMaximize");
