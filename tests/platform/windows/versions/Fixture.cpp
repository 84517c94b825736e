// The program part of the version fixtures: only their resources matter.
int main() { return 0; }
