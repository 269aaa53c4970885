import { describe, expect, it } from "vitest";
import { emptySetupFields, setupErrors, setupRequest, type SetupFields } from "./setupForm";

const filled: SetupFields = {
  ...emptySetupFields,
  companyName: " Sai Freight Carriers ",
  state: "MAHARASHTRA",
  pincode: "440001",
  gstin: "27abcde1234f1z0",
  fullName: "Meera Kulkarni",
  userName: "meera",
  mobile: "9800000001",
  password: "Owner-Pass-1",
  passwordAgain: "Owner-Pass-1",
};

describe("the set-up form's checks", () => {
  it("accepts a filled form and sends trimmed texts, the GSTIN in capitals, the password as typed", () => {
    expect(setupErrors(filled, false)).toEqual({});
    const request = setupRequest({ ...filled, password: " Owner-Pass-1 ", passwordAgain: " Owner-Pass-1 " }, false);
    expect(request.company.companyName).toBe("Sai Freight Carriers");
    expect(request.company.gstin).toBe("27ABCDE1234F1Z0");
    expect(request.owner.password).toBe(" Owner-Pass-1 ");
    expect(request).not.toHaveProperty("setupCode");
  });

  it.each<[string, Partial<SetupFields>, keyof SetupFields]>([
    ["a missing company name", { companyName: "  " }, "companyName"],
    ["no state", { state: "" }, "state"],
    ["a GSTIN with a wrong check character", { gstin: "27ABCDE1234F1Z5" }, "gstin"],
    ["a short GSTIN", { gstin: "27ABCDE1234" }, "gstin"],
    ["a five-digit pincode", { pincode: "44000" }, "pincode"],
    ["a mobile number of 9 digits", { mobile: "980000000" }, "mobile"],
    ["a mobile number of 9 digits with a space", { mobile: "98000 0000" }, "mobile"],
    ["a mobile number with a letter", { mobile: "98000 0000O" }, "mobile"],
    ["a GSTIN of another state than the one chosen", { state: "GUJARAT" }, "gstin"],
    ["a password of 7 characters", { password: "Short-1", passwordAgain: "Short-1" }, "password"],
    ["passwords that differ", { passwordAgain: "Owner-Pass-2" }, "passwordAgain"],
  ])("refuses %s", (_what, change, field) => {
    expect(Object.keys(setupErrors({ ...filled, ...change }, false))).toEqual([field]);
  });

  it.each(["98220 11111", " 98220-11111 ", "982 201 1111"])("takes the mobile %j, spaces and hyphens aside, and sends its digits", (mobile) => {
    expect(setupErrors({ ...filled, mobile }, false)).toEqual({});
    expect(setupRequest({ ...filled, mobile }, false).owner.phoneNo).toBe("9822011111");
  });

  it("names the GSTIN's own state when it differs from the chosen one", () => {
    expect(setupErrors({ ...filled, state: "GUJARAT" }, false).gstin).toBe("This GSTIN is of MAHARASHTRA (27), not of GUJARAT (24)");
  });

  it("asks for the set-up code only when this computer needs it", () => {
    expect(setupErrors(filled, true)).toHaveProperty("setupCode");
    expect(setupRequest({ ...filled, setupCode: " 7kq2-m9xd " }, true).setupCode).toBe("7kq2-m9xd");
  });
});
