/* Ends with a code no loader failure gives, so the test run can tell that
   this architecture's programs really run on this machine. */
int main(void)
{
    return 37;
}
