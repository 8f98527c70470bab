// Our stand-in for the maker's Hugin.ExDevice.DiffieHellman. Our protocol has no key exchange;
// the assembly is here so the bridge loads the same three files it loads for the maker's SDK.
namespace Hugin.ExDevice.DiffieHellman
{
    public static class StandIn
    {
        public const string Note = "nivra stand-in, not the maker's assembly";
    }
}
