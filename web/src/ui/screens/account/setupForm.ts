// The set-up form's fields and their checks, apart from the page so they can be tested alone.
import type { CompanySetup } from "../../../account/companySetup";
import { gstinStateProblem, isValidGstin } from "../../../book/ledgers";

/** A phone number as its digits: the spaces and hyphens it is written with ("98220 11111") left out. */
const phoneDigits = (text: string) => text.replace(/[\s-]/g, "");

export type SetupFields = {
  companyName: string;
  address1: string;
  city: string;
  state: string;
  pincode: string;
  gstin: string;
  companyPhone: string;
  fullName: string;
  userName: string;
  mobile: string;
  password: string;
  passwordAgain: string;
  setupCode: string;
};

export const emptySetupFields: SetupFields = {
  companyName: "",
  address1: "",
  city: "",
  state: "",
  pincode: "",
  gstin: "",
  companyPhone: "",
  fullName: "",
  userName: "",
  mobile: "",
  password: "",
  passwordAgain: "",
  setupCode: "",
};

export const MIN_PASSWORD_LENGTH = 8;

export type SetupErrors = Partial<Record<keyof SetupFields, string>>;

/** The fields' errors; an empty object when the form may be sent. */
export function setupErrors(fields: SetupFields, needsCode: boolean): SetupErrors {
  const errors: SetupErrors = {};
  const required: Array<[keyof SetupFields, string]> = [
    ["companyName", "Enter the company's name"],
    ["state", "Choose the state"],
    ["fullName", "Enter your full name"],
    ["userName", "Enter a user name"],
    ["mobile", "Enter your mobile number"],
  ];
  for (const [field, message] of required) {
    if (fields[field].trim() === "") errors[field] = message;
  }
  if (fields.pincode.trim() !== "" && !/^[0-9]{6}$/.test(fields.pincode.trim())) {
    errors.pincode = "A pincode has 6 digits";
  }
  const gstin = fields.gstin.trim().toUpperCase();
  if (gstin !== "" && !isValidGstin(gstin)) {
    errors.gstin =
      gstin.length !== 15 ? "A GSTIN has 15 characters" : "Not a valid GSTIN: check the state code, PAN and last character";
  } else if (gstin !== "") {
    const otherState = gstinStateProblem(gstin, fields.state);
    if (otherState) errors.gstin = otherState;
  }
  if (fields.mobile.trim() !== "" && !/^[0-9]{10}$/.test(phoneDigits(fields.mobile))) {
    errors.mobile = "A mobile number has 10 digits";
  }
  if (fields.password.length < MIN_PASSWORD_LENGTH) {
    errors.password = `At least ${MIN_PASSWORD_LENGTH} characters`;
  } else if (fields.passwordAgain !== fields.password) {
    errors.passwordAgain = "The passwords differ";
  }
  if (needsCode && fields.setupCode.trim() === "") {
    errors.setupCode = "Enter the set-up code from the server's log";
  }
  return errors;
}

/** The request for the service, texts trimmed (passwords as typed). */
export function setupRequest(fields: SetupFields, needsCode: boolean): CompanySetup {
  return {
    company: {
      companyName: fields.companyName.trim(),
      address1: fields.address1.trim(),
      city: fields.city.trim(),
      state: fields.state,
      pincode: fields.pincode.trim(),
      gstin: fields.gstin.trim().toUpperCase(),
      phoneNo: fields.companyPhone.trim(),
    },
    owner: {
      fullName: fields.fullName.trim(),
      userName: fields.userName.trim(),
      phoneNo: phoneDigits(fields.mobile),
      password: fields.password,
    },
    ...(needsCode ? { setupCode: fields.setupCode.trim() } : {}),
  };
}
