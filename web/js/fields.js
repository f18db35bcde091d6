// The names the page gives the fields of each kind of record, beside the keys the API
// gives them.
export const JOURNAL_LISTS = [
  ["thankful", "Thankful for"],
  ["looking_forward", "Looking forward to"],
  ["been_great", "Has been great"],
  ["do_better", "To do better"],
];

export const JOURNAL_TEXT = { key: "journal", label: "Notes of the day" };

export const PLAN_LISTS = [
  ["morning", "Morning"],
  ["midday", "Midday"],
  ["afternoon", "Afternoon"],
  ["evening", "Evening"],
  ["pleasant", "Pleasant"],
  ["reminders", "Reminders"],
];
