// Paths of frame pages that more than one view links to.

/** The list of changes saved on this computer that wait to be sent, refused ones and conflicts. */
export const WAITING_CHANGES_PATH = "/sync/0/waiting";
