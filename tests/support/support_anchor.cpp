// Keeps the fixture library non-empty before any fixture exists.
namespace ovira_test_support {
int support_anchor() { return 0; }
}  // namespace ovira_test_support
